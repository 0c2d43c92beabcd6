-- k-nucleotide (benchmarks game): a DNA sequence made by fasta's generator (the homo sapiens
-- frequencies), then every k-mer of it counted in a map keyed by the k-mer's text for k = 1, 2,
-- 3, 4, 6, 12 and 18.
local small = os.getenv("MORVITH_BENCH_SIZE") == "small"

local IM, IA, IC = 139968, 3877, 29573
local last = 42

local function random(max)
  last = (last * IA + IC) % IM
  return max * last / IM
end

local function sequence(n)
  local chars = { "A", "C", "G", "T" }
  local probs = { 0.3029549426680, 0.1979883004921, 0.1975473066391, 0.3015094502008 }
  local cumulative = {}
  local acc = 0.0
  for i = 1, 4 do
    acc = acc + probs[i]
    cumulative[i] = acc
  end
  local parts = {}
  for i = 1, n do
    local r = random(1.0)
    local c = chars[4]
    for j = 1, 3 do
      if r < cumulative[j] then
        c = chars[j]
        break
      end
    end
    parts[i] = c
  end
  return table.concat(parts)
end

local function count(seq, k)
  local counts = {}
  for i = 1, #seq - k + 1 do
    local key = string.sub(seq, i, i + k - 1)
    local c = counts[key]
    if c then
      counts[key] = c + 1
    else
      counts[key] = 1
    end
  end
  return counts
end

local function main()
  local n = 250000
  if small then
    n = 5000
  end
  local seq = sequence(n)
  local checksum = 0
  local ones = count(seq, 1)
  local twos = count(seq, 2)
  local letters = { "A", "C", "G", "T" }
  for i = 1, 4 do
    local a = letters[i]
    print(a .. " " .. ones[a])
    checksum = (checksum * 31 + ones[a]) % 1000000007
    for j = 1, 4 do
      local ab = a .. letters[j]
      checksum = (checksum * 31 + (twos[ab] or 0)) % 1000000007
    end
  end
  local wanted = { "GGT", "GGTA", "GGTATT", "GGTATTTTAATT", "GGTATTTTAATTTATAGT" }
  for i = 1, #wanted do
    local w = wanted[i]
    local counts = count(seq, #w)
    local distinct = 0
    for _ in pairs(counts) do
      distinct = distinct + 1
    end
    local c = counts[w] or 0
    print(c .. "\t" .. w .. " (" .. distinct .. " distinct)")
    checksum = (checksum * 31 + c * 1000 + distinct) % 1000000007
  end
  print(checksum)
end

main()
