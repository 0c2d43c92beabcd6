local small = os.getenv("MORVITH_BENCH_SIZE") == "small"

local function fib(n)
  if n < 2 then
    return n
  end
  return fib(n - 1) + fib(n - 2)
end

local n, reps = 30, 10
if small then
  n, reps = 20, 3
end
local total = 0
for _ = 1, reps do
  total = total + fib(n)
end
print(total)
