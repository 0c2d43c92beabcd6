local small = os.getenv("MORVITH_BENCH_SIZE") == "small"

-- Sorts xs[lo..hi] in place (Hoare partition around the middle element).
local function quicksort(xs, lo, hi)
  while lo < hi do
    local pivot = xs[(lo + hi) // 2]
    local i, j = lo, hi
    while i <= j do
      while xs[i] < pivot do
        i = i + 1
      end
      while xs[j] > pivot do
        j = j - 1
      end
      if i <= j then
        xs[i], xs[j] = xs[j], xs[i]
        i = i + 1
        j = j - 1
      end
    end
    -- Recurse into the smaller side, loop over the larger one.
    if j - lo < hi - i then
      quicksort(xs, lo, j)
      lo = i
    else
      quicksort(xs, i, hi)
      hi = j
    end
  end
end

local function main()
  local n = 1000000
  if small then
    n = 20000
  end
  -- Element i of the other versions is slot i + 1 here; the middle of lo + 1 .. hi + 1 is the
  -- middle of lo .. hi plus one, so every version partitions the same way.
  local xs = {}
  local x = 7
  for i = 1, n do
    x = x * 48271 % 2147483647
    xs[i] = x
  end
  quicksort(xs, 1, n)
  local check = 0
  for i = 1, n do
    if i > 1 and xs[i - 1] > xs[i] then
      check = -1
      break
    end
    check = (check + xs[i] % 1000 * ((i - 1) % 1000)) % 1000000007
  end
  print(xs[1])
  print(xs[n])
  print(check)
end

main()
