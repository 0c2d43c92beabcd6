-- bounce (Are-We-Fast-Yet): a hundred balls moving and bouncing off the walls of a box.
local small = os.getenv("MORVITH_BENCH_SIZE") == "small"

local seed = 74755

local function nextRandom()
  seed = (seed * 1309 + 13849) & 65535
  return seed
end

local Ball = {}
Ball.__index = Ball

function Ball.new()
  return setmetatable({
    x = nextRandom() % 500,
    y = nextRandom() % 500,
    xVel = nextRandom() % 300 - 150,
    yVel = nextRandom() % 300 - 150,
  }, Ball)
end

function Ball:bounce()
  local xLimit, yLimit = 500, 500
  local bounced = false
  self.x = self.x + self.xVel
  self.y = self.y + self.yVel
  if self.x > xLimit then
    self.x = xLimit
    self.xVel = 0 - math.abs(self.xVel)
    bounced = true
  end
  if self.x < 0 then
    self.x = 0
    self.xVel = math.abs(self.xVel)
    bounced = true
  end
  if self.y > yLimit then
    self.y = yLimit
    self.yVel = 0 - math.abs(self.yVel)
    bounced = true
  end
  if self.y < 0 then
    self.y = 0
    self.yVel = math.abs(self.yVel)
    bounced = true
  end
  return bounced
end

local function bounce()
  seed = 74755
  local balls = {}
  for i = 1, 100 do
    balls[i] = Ball.new()
  end
  local bounces = 0
  for _ = 1, 50 do
    for i = 1, 100 do
      if balls[i]:bounce() then
        bounces = bounces + 1
      end
    end
  end
  return bounces
end

local function main()
  local reps = 1000
  if small then
    reps = 10
  end
  local total = 0
  for _ = 1, reps do
    total = total + bounce()
  end
  print(total)
end

main()
