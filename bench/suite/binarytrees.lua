-- binary-trees (benchmarks game): allocate and walk many perfect binary trees.
local small = os.getenv("MORVITH_BENCH_SIZE") == "small"

local function bottomUp(depth)
  if depth == 0 then
    return { false, false }
  end
  depth = depth - 1
  return { bottomUp(depth), bottomUp(depth) }
end

local function check(tree)
  if not tree[1] then
    return 1
  end
  return 1 + check(tree[1]) + check(tree[2])
end

local function main()
  local n = 14
  if small then
    n = 8
  end
  local minDepth = 4
  local maxDepth = n
  if minDepth + 2 > n then
    maxDepth = minDepth + 2
  end
  local total = 0
  local stretch = check(bottomUp(maxDepth + 1))
  print(string.format("stretch tree of depth %d\t check: %d", maxDepth + 1, stretch))
  total = total + stretch
  local longLived = bottomUp(maxDepth)
  for depth = minDepth, maxDepth, 2 do
    local iterations = 1
    for _ = 1, maxDepth - depth + minDepth do
      iterations = iterations * 2
    end
    local sum = 0
    for _ = 1, iterations do
      sum = sum + check(bottomUp(depth))
    end
    print(string.format("%d\t trees of depth %d\t check: %d", iterations, depth, sum))
    total = total + sum
  end
  local lived = check(longLived)
  print(string.format("long lived tree of depth %d\t check: %d", maxDepth, lived))
  print(total + lived)
end

main()
