local small = os.getenv("MORVITH_BENCH_SIZE") == "small"

-- An n x n matrix of small integers as a table of row tables (rows and columns from 1).
local function matrix(n, seed)
  local rows = {}
  for i = 0, n - 1 do
    local row = {}
    for j = 0, n - 1 do
      row[j + 1] = (i * seed + j * 7 + 3) % 17 - 8
    end
    rows[i + 1] = row
  end
  return rows
end

local function multiply(a, b, n)
  local c = {}
  for i = 1, n do
    local ai = a[i]
    local ci = {}
    for j = 1, n do
      local sum = 0
      for k = 1, n do
        sum = sum + ai[k] * b[k][j]
      end
      ci[j] = sum
    end
    c[i] = ci
  end
  return c
end

local function main()
  local n = 250
  if small then
    n = 30
  end
  local a = matrix(n, 5)
  local b = matrix(n, 11)
  local c = multiply(a, b, n)
  local check = 0
  for i = 1, n do
    local row = c[i]
    for j = 1, n do
      check = (check * 31 + row[j] + 100000) % 1000000007
    end
  end
  print(c[n][n])
  print(check)
end

main()
