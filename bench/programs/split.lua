local small = os.getenv("MORVITH_BENCH_SIZE") == "small"

-- Comma-separated records, one per line: a name, two integers and a city.
local function makeText(rows)
  local cities = { "Oslo", "Lima", "Kyiv", "Perth", "Quito", "Accra" }
  local parts = {}
  for i = 0, rows - 1 do
    parts[#parts + 1] = "user" .. tostring(i) .. "," .. tostring(i * 37 % 90) .. "," ..
        tostring(i * 7919 % 10007) .. "," .. cities[i % 6 + 1] .. "\n"
  end
  return table.concat(parts)
end

-- The pieces of s between separators, as a table (what a split function gives).
local function split(s, sep)
  local out = {}
  local n = 0
  local start = 1
  while true do
    local at = string.find(s, sep, start, true)
    n = n + 1
    if not at then
      out[n] = string.sub(s, start)
      return out
    end
    out[n] = string.sub(s, start, at - 1)
    start = at + #sep
  end
end

local function main()
  local rows = 200000
  if small then
    rows = 10000
  end
  local text = makeText(rows)
  local lines = split(text, "\n")
  local records, ages, scores, chars = 0, 0, 0, 0
  for _, line in ipairs(lines) do
    if #line > 0 then
      local fields = split(line, ",")
      records = records + 1
      ages = ages + tonumber(fields[2])
      scores = scores + tonumber(fields[3])
      chars = chars + #fields[1] + #fields[4]
    end
  end
  print(records)
  print(ages + scores + chars)
end

main()
