-- permute (Are-We-Fast-Yet): every permutation of a six-element array, made by recursive swaps.
-- Lua tables count from 1: element i of the other versions is at index i + 1 here.
local small = os.getenv("MORVITH_BENCH_SIZE") == "small"

local Permute = {}
Permute.__index = Permute

function Permute:swap(i, j)
  local tmp = self.v[i + 1]
  self.v[i + 1] = self.v[j + 1]
  self.v[j + 1] = tmp
end

function Permute:permute(n)
  self.count = self.count + 1
  if n ~= 0 then
    local n1 = n - 1
    self:permute(n1)
    for i = n1, 0, -1 do
      self:swap(n1, i)
      self:permute(n1)
      self:swap(n1, i)
    end
  end
end

local function permute()
  local p = setmetatable({ count = 0, v = { 0, 0, 0, 0, 0, 0 } }, Permute)
  p:permute(6)
  return p.count
end

local function main()
  local reps = 700
  if small then
    reps = 10
  end
  local total = 0
  for _ = 1, reps do
    total = total + permute()
  end
  print(total)
end

main()
