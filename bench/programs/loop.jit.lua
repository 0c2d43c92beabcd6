local small = os.getenv("MORVITH_BENCH_SIZE") == "small"
-- LuaJIT (Lua 5.1) has no bitwise operators: the bit library gives the same result.
local band = bit.band

local function main()
  local n = 50000000
  if small then
    n = 200000
  end
  local x, acc = 0, 0
  for i = 0, n - 1 do
    x = (x * 31 + i) % 1000003
    if x % 2 == 0 then
      acc = acc + x
    else
      acc = acc - band(i, 255)
    end
  end
  print(acc)
end

main()
