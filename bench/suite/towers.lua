-- towers (Are-We-Fast-Yet): the towers of Hanoi with each pile a linked list of disk objects.
local small = os.getenv("MORVITH_BENCH_SIZE") == "small"

local Towers = {}
Towers.__index = Towers

function Towers.new()
  return setmetatable({ piles = { false, false, false }, movesDone = 0 }, Towers)
end

function Towers:pushDisk(disk, pile)
  local top = self.piles[pile + 1]
  if top and disk.size >= top.size then
    error("Cannot put a big disk on a smaller one")
  end
  disk.next = top
  self.piles[pile + 1] = disk
end

function Towers:popDiskFrom(pile)
  local top = self.piles[pile + 1]
  if not top then
    error("Attempting to remove a disk from an empty pile")
  end
  self.piles[pile + 1] = top.next
  top.next = false
  return top
end

function Towers:moveTopDisk(fromPile, toPile)
  self:pushDisk(self:popDiskFrom(fromPile), toPile)
  self.movesDone = self.movesDone + 1
end

function Towers:buildTowerAt(pile, disks)
  for i = disks, 0, -1 do
    self:pushDisk({ size = i, next = false }, pile)
  end
end

function Towers:moveDisks(disks, fromPile, toPile)
  if disks == 1 then
    self:moveTopDisk(fromPile, toPile)
  else
    local otherPile = 3 - fromPile - toPile
    self:moveDisks(disks - 1, fromPile, otherPile)
    self:moveTopDisk(fromPile, toPile)
    self:moveDisks(disks - 1, otherPile, toPile)
  end
end

local function towers()
  local t = Towers.new()
  t:buildTowerAt(0, 13)
  t:moveDisks(13, 0, 1)
  return t.movesDone
end

local function main()
  local reps = 500
  if small then
    reps = 5
  end
  local total = 0
  for _ = 1, reps do
    total = total + towers()
  end
  print(total)
end

main()
