-- fannkuch-redux (benchmarks game): flips of prefixes over every permutation of 0..n-1.
-- Lua tables count from 1: element i of the other versions is at index i + 1 here.
local small = os.getenv("MORVITH_BENCH_SIZE") == "small"

local function fannkuch(n)
  local perm, perm1, count = {}, {}, {}
  for i = 1, n do
    perm[i] = 0
    perm1[i] = i - 1
    count[i] = 0
  end
  local maxFlips, checksum, permCount = 0, 0, 0
  local r = n
  while true do
    while r ~= 1 do
      count[r] = r
      r = r - 1
    end
    for i = 1, n do
      perm[i] = perm1[i]
    end
    local flips = 0
    local k = perm[1]
    while k ~= 0 do
      local i, j = 1, k + 1
      while i < j do
        local t = perm[i]
        perm[i] = perm[j]
        perm[j] = t
        i = i + 1
        j = j - 1
      end
      flips = flips + 1
      k = perm[1]
    end
    if flips > maxFlips then
      maxFlips = flips
    end
    if permCount % 2 == 0 then
      checksum = checksum + flips
    else
      checksum = checksum - flips
    end
    while true do
      if r == n then
        return checksum, maxFlips
      end
      local perm0 = perm1[1]
      for i = 1, r do
        perm1[i] = perm1[i + 1]
      end
      perm1[r + 1] = perm0
      count[r + 1] = count[r + 1] - 1
      if count[r + 1] > 0 then
        break
      end
      r = r + 1
    end
    permCount = permCount + 1
  end
end

local function main()
  local n, reps = 9, 3
  if small then
    n, reps = 7, 3
  end
  local total = 0
  for _ = 1, reps do
    local checksum, maxFlips = fannkuch(n)
    print(checksum)
    print(string.format("Pfannkuchen(%d) = %d", n, maxFlips))
    total = total + checksum * 100 + maxFlips
  end
  print(total)
end

main()
