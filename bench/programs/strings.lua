local small = os.getenv("MORVITH_BENCH_SIZE") == "small"

-- The builder is the usual Lua one: a table of pieces joined once by table.concat.
local function main()
  local target = 10000000
  if small then
    target = 200000
  end
  local words = { "alpha", "beta", "gamma", "delta", "epsilon" }
  local parts = {}
  local count = 0
  local size = 0
  local lines = 0
  while size < target do
    local word = words[lines % 5 + 1]
    local num = tostring(lines * 37)
    local line = word .. "=" .. num .. ";"
    count = count + 1
    parts[count] = line
    size = size + #line
    if lines % 10 == 9 then
      count = count + 1
      parts[count] = "\n"
      size = size + 1
    end
    lines = lines + 1
  end
  local text = table.concat(parts)
  -- Count the digit 7 in place (gsub would build a second 10 MB string).
  local digits = 0
  local at = string.find(text, "7", 1, true)
  while at do
    digits = digits + 1
    at = string.find(text, "7", at + 1, true)
  end
  print(lines)
  print(#text + digits)
end

main()
