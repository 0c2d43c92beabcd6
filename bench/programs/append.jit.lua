local small = os.getenv("MORVITH_BENCH_SIZE") == "small"

-- Arrays grown one element at a time, then read back.
local function grow(n, seed)
  local xs = {}
  local x = seed
  for i = 1, n do
    x = (x * 75 + 74) % 65537
    xs[#xs + 1] = x % 1000
  end
  return xs
end

local function main()
  local n = 2000000
  if small then
    n = 20000
  end
  local sum = 0
  for round = 0, 3 do
    local xs = grow(math.floor(n / 4), round)
    for i = 1, #xs do
      sum = sum + xs[i]
    end
  end
  print(sum)
end

main()
