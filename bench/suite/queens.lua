-- queens (Are-We-Fast-Yet): the eight queens placed by backtracking over arrays of free rows
-- and diagonals, many times over.
-- Lua tables count from 1: element i of the other versions is at index i + 1 here.
local small = os.getenv("MORVITH_BENCH_SIZE") == "small"

local Queens = {}
Queens.__index = Queens

function Queens.new()
  local q = setmetatable({ freeRows = {}, freeMaxs = {}, freeMins = {}, queenRows = {} }, Queens)
  for i = 1, 8 do
    q.freeRows[i] = true
    q.queenRows[i] = -1
  end
  for i = 1, 16 do
    q.freeMaxs[i] = true
    q.freeMins[i] = true
  end
  return q
end

function Queens:getRowColumn(r, c)
  return self.freeRows[r + 1] and self.freeMaxs[c + r + 1] and self.freeMins[c - r + 8]
end

function Queens:setRowColumn(r, c, v)
  self.freeRows[r + 1] = v
  self.freeMaxs[c + r + 1] = v
  self.freeMins[c - r + 8] = v
end

function Queens:placeQueen(c)
  for r = 0, 7 do
    if self:getRowColumn(r, c) then
      self.queenRows[r + 1] = c
      self:setRowColumn(r, c, false)
      if c == 7 then
        return true
      end
      if self:placeQueen(c + 1) then
        return true
      end
      self:setRowColumn(r, c, true)
    end
  end
  return false
end

local function queens()
  local q = Queens.new()
  if not q:placeQueen(0) then
    return -1
  end
  local sum = 0
  for i = 1, 8 do
    sum = sum * 8 + q.queenRows[i]
  end
  return sum
end

local function main()
  local reps = 10000
  if small then
    reps = 100
  end
  local total = 0
  for _ = 1, reps do
    total = (total + queens()) % 1000000007
  end
  print(total)
end

main()
