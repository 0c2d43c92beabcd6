local small = os.getenv("MORVITH_BENCH_SIZE") == "small"

local function intKeys(n)
  local m = {}
  -- A Lua table keeps no entry count; keep one as the map does (its len is free).
  local count = 0
  for i = 0, n - 1 do
    if m[i * 7] == nil then
      count = count + 1
    end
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
    if m[i * 7] ~= nil then
      count = count - 1
      m[i * 7] = nil
    end
  end
  return found + sum + count
end

local function stringKeys(n)
  local keys = {}
  for i = 0, n - 1 do
    keys[i + 1] = "key" .. tostring(i)
  end
  local m = {}
  local count = 0
  for i = 0, n - 1 do
    if m[keys[i + 1]] == nil then
      count = count + 1
    end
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
    if m[keys[i + 1]] ~= nil then
      count = count - 1
      m[keys[i + 1]] = nil
    end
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
