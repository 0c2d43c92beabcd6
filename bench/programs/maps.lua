local small = os.getenv("MORVITH_BENCH_SIZE") == "small"

local function intKeys(n)
  local m = {}
  for i = 0, n - 1 do
    m[i * 7] = i
  end
  local found, sum = 0, 0
  for i = 0, 2 * n - 1 do
    if m[i * 7] ~= nil then
      found = found + 1
      sum = sum + m[i * 7]
    end
  end
  for i = 0, n - 1, 2 do
    m[i * 7] = nil
  end
  -- A Lua table does not keep its entry count: count them once.
  local count = 0
  for _ in pairs(m) do
    count = count + 1
  end
  return found + sum + count
end

local function stringKeys(n)
  local keys = {}
  for i = 0, n - 1 do
    keys[i + 1] = "key" .. tostring(i)
  end
  local m = {}
  for i = 0, n - 1 do
    m[keys[i + 1]] = i
  end
  local sum = 0
  for i = 0, n - 1 do
    sum = sum + m[keys[i + 1]]
  end
  local missing = 0
  for i = 0, n - 1 do
    if m[keys[i + 1] .. "x"] == nil then
      missing = missing + 1
    end
  end
  for i = 1, n - 1, 2 do
    m[keys[i + 1]] = nil
  end
  local count = 0
  for _ in pairs(m) do
    count = count + 1
  end
  return sum + missing + count
end

local function main()
  local n = 1000000
  if small then
    n = 20000
  end
  local a = intKeys(n)
  local b = stringKeys(n)
  print(a)
  print(b)
  print(a + b)
end

main()
