local small = os.getenv("MORVITH_BENCH_SIZE") == "small"

local function main()
  local n = 5000000
  if small then
    n = 100000
  end
  -- Slot i + 1 stands for the number i, so the array part holds every slot.
  local flags = {}
  for i = 1, n do
    flags[i] = true
  end
  flags[1] = false
  flags[2] = false
  local i = 2
  while i * i < n do
    if flags[i + 1] then
      for j = i * i, n - 1, i do
        flags[j + 1] = false
      end
    end
    i = i + 1
  end
  local count, sum = 0, 0
  for k = 0, n - 1 do
    if flags[k + 1] then
      count = count + 1
      sum = sum + k
    end
  end
  print(count)
  print(sum)
end

main()
