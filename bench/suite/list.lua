-- list (Are-We-Fast-Yet): linked lists of element objects walked by a Takeuchi-like recursion.
local small = os.getenv("MORVITH_BENCH_SIZE") == "small"

local function makeList(length)
  if length == 0 then
    return nil
  end
  return { val = length, next = makeList(length - 1) }
end

local function listLength(e)
  local n = 0
  while e ~= nil do
    n = n + 1
    e = e.next
  end
  return n
end

local function isShorterThan(x, y)
  local xTail, yTail = x, y
  while yTail ~= nil do
    if xTail == nil then
      return true
    end
    xTail = xTail.next
    yTail = yTail.next
  end
  return false
end

local function tail(x, y, z)
  if isShorterThan(y, x) then
    return tail(tail(x.next, y, z), tail(y.next, z, x), tail(z.next, x, y))
  end
  return z
end

local function list()
  return listLength(tail(makeList(15), makeList(10), makeList(6)))
end

local function main()
  local reps = 1000
  if small then
    reps = 10
  end
  local total = 0
  for _ = 1, reps do
    total = total + list()
  end
  print(total)
end

main()
