local small = os.getenv("MORVITH_BENCH_SIZE") == "small"

local function makeCounter()
  local count = 0
  return function()
    count = count + 1
    return count
  end
end

local function makeAdder(k)
  return function(x)
    return x + k
  end
end

-- Arrays hold element i at slot i + 1, like the other two versions' index i.
local function mapArray(xs, n, f)
  local out = {}
  for i = 1, n do
    out[i] = f(xs[i])
  end
  return out, n
end

local function filterArray(xs, n, keep)
  local out = {}
  local k = 0
  for i = 1, n do
    local v = xs[i]
    if keep(v) then
      k = k + 1
      out[k] = v
    end
  end
  return out, k
end

local function main()
  local calls, size = 1000000, 1000000
  if small then
    calls, size = 20000, 20000
  end
  local counter = makeCounter()
  local total = 0
  for i = 0, calls - 1 do
    local add = makeAdder(i % 7)
    total = total + add(counter())
  end
  local xs = {}
  for i = 1, size do
    xs[i] = i - 1
  end
  local doubled, n1 = mapArray(xs, size, function(x) return x * 2 end)
  local shifted, n2 = mapArray(doubled, n1, makeAdder(3))
  local picked, n3 = filterArray(shifted, n2, function(x) return x % 3 == 0 end)
  local sum = 0
  for i = 1, n3 do
    sum = sum + picked[i]
  end
  print(total)
  print(n3)
  print(total + sum)
end

main()
