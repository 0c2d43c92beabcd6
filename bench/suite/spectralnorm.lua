-- spectral-norm (benchmarks game): power method on the infinite matrix A(i,j) = 1/((i+j)(i+j+1)/2+i+1).
-- Lua tables count from 1: element i of the other versions is at index i + 1 here.
local small = os.getenv("MORVITH_BENCH_SIZE") == "small"

local function A(i, j)
  local ij = i + j
  return 1.0 / (ij * (ij + 1) // 2 + i + 1)
end

local function multiplyAv(n, v, av)
  for i = 0, n - 1 do
    local sum = 0.0
    for j = 0, n - 1 do
      sum = sum + A(i, j) * v[j + 1]
    end
    av[i + 1] = sum
  end
end

local function multiplyAtv(n, v, atv)
  for i = 0, n - 1 do
    local sum = 0.0
    for j = 0, n - 1 do
      sum = sum + A(j, i) * v[j + 1]
    end
    atv[i + 1] = sum
  end
end

local function multiplyAtAv(n, v, atav, tmp)
  multiplyAv(n, v, tmp)
  multiplyAtv(n, tmp, atav)
end

local function main()
  local n = 800
  if small then
    n = 40
  end
  local u, v, tmp = {}, {}, {}
  for i = 1, n do
    u[i] = 1.0
    v[i] = 0.0
    tmp[i] = 0.0
  end
  for _ = 1, 10 do
    multiplyAtAv(n, u, v, tmp)
    multiplyAtAv(n, v, u, tmp)
  end
  local vBv, vv = 0.0, 0.0
  for i = 1, n do
    vBv = vBv + u[i] * v[i]
    vv = vv + v[i] * v[i]
  end
  print(string.format("%.9f", math.sqrt(vBv / vv)))
end

main()
