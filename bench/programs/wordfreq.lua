local small = os.getenv("MORVITH_BENCH_SIZE") == "small"

-- A text of pseudo-random words from a vocabulary of 5,000, twelve to a line.
local function makeText(words)
  local vocab = {}
  for i = 0, 4999 do
    vocab[i + 1] = "w" .. tostring(i * 7919 % 100003)
  end
  local parts = {}
  local x = 42
  for i = 0, words - 1 do
    x = x * 48271 % 2147483647
    parts[#parts + 1] = vocab[x % 5000 + 1]
    if i % 12 == 11 then
      parts[#parts + 1] = "\n"
    else
      parts[#parts + 1] = " "
    end
  end
  return table.concat(parts)
end

local function main()
  local words = 1000000
  if small then
    words = 20000
  end
  local text = makeText(words)
  local counts = {}
  for w in text:gmatch("%S+") do
    counts[w] = (counts[w] or 0) + 1
  end
  local distinct, weight, top = 0, 0, 0
  for w, c in pairs(counts) do
    distinct = distinct + 1
    weight = weight + c * #w
    if c > top then
      top = c
    end
  end
  print(distinct)
  print(top)
  print(weight)
end

main()
