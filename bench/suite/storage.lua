-- storage (Are-We-Fast-Yet): a tree of arrays four wide and seven deep whose leaves are arrays
-- of pseudo-random length, built over and over (allocation and recursion).
local small = os.getenv("MORVITH_BENCH_SIZE") == "small"

local seed = 74755
local count = 0

local function nextRandom()
  seed = (seed * 1309 + 13849) & 65535
  return seed
end

local function newArray(n)
  local a = {}
  for i = 1, n do
    a[i] = 0
  end
  return a
end

local function buildTreeDepth(depth)
  count = count + 1
  if depth == 1 then
    return newArray(nextRandom() % 10 + 1)
  end
  local arr = newArray(4)
  for i = 1, 4 do
    arr[i] = buildTreeDepth(depth - 1)
  end
  return arr
end

local function storage()
  seed = 74755
  count = 0
  buildTreeDepth(7)
  return count
end

local function main()
  local reps = 250
  if small then
    reps = 5
  end
  local total = 0
  for _ = 1, reps do
    total = total + storage()
  end
  print(total)
end

main()
