-- richards: the operating-system task scheduler simulation (idle, worker, handler and device
-- tasks exchanging packets), each task kind an object with its own run method.
local small = os.getenv("MORVITH_BENCH_SIZE") == "small"
-- LuaJIT (Lua 5.1) has no bitwise operators: the bit library gives the same results.
local band, bor, bxor, bnot, rshift = bit.band, bit.bor, bit.bxor, bit.bnot, bit.rshift

local ID_IDLE, ID_WORKER, ID_HANDLER_A, ID_HANDLER_B, ID_DEVICE_A, ID_DEVICE_B = 0, 1, 2, 3, 4, 5
local KIND_DEVICE, KIND_WORK = 0, 1
local DATA_SIZE = 4
local STATE_RUNNING, STATE_RUNNABLE, STATE_SUSPENDED, STATE_HELD = 0, 1, 2, 4
local STATE_SUSPENDED_RUNNABLE = 3

local Packet = {}
Packet.__index = Packet

function Packet.new(link, id, kind)
  return setmetatable({ link = link, id = id, kind = kind, a1 = 0, a2 = { 0, 0, 0, 0 } }, Packet)
end

function Packet:addTo(queue)
  self.link = nil
  if queue == nil then
    return self
  end
  local next = queue
  local peek = next.link
  while peek ~= nil do
    next = peek
    peek = next.link
  end
  next.link = self
  return queue
end

local Tcb = {}
Tcb.__index = Tcb

function Tcb.new(link, id, priority, queue, task)
  local state = STATE_SUSPENDED_RUNNABLE
  if queue == nil then
    state = STATE_SUSPENDED
  end
  return setmetatable({ link = link, id = id, priority = priority, queue = queue, task = task,
    state = state }, Tcb)
end

function Tcb:setRunning()
  self.state = STATE_RUNNING
end

function Tcb:markAsNotHeld()
  self.state = band(self.state, bnot(STATE_HELD))
end

function Tcb:markAsHeld()
  self.state = bor(self.state, STATE_HELD)
end

function Tcb:isHeldOrSuspended()
  return band(self.state, STATE_HELD) ~= 0 or self.state == STATE_SUSPENDED
end

function Tcb:markAsSuspended()
  self.state = bor(self.state, STATE_SUSPENDED)
end

function Tcb:markAsRunnable()
  self.state = bor(self.state, STATE_RUNNABLE)
end

function Tcb:run()
  local packet = nil
  if self.state == STATE_SUSPENDED_RUNNABLE then
    packet = self.queue
    self.queue = packet.link
    if self.queue == nil then
      self.state = STATE_RUNNING
    else
      self.state = STATE_RUNNABLE
    end
  end
  return self.task:run(packet)
end

function Tcb:checkPriorityAdd(task, packet)
  if self.queue == nil then
    self.queue = packet
    self:markAsRunnable()
    if self.priority > task.priority then
      return self
    end
  else
    self.queue = packet:addTo(self.queue)
  end
  return task
end

local Scheduler = {}
Scheduler.__index = Scheduler

function Scheduler.new()
  return setmetatable({ queueCount = 0, holdCount = 0, blocks = {}, list = nil, currentTcb = nil,
    currentId = 0 }, Scheduler)
end

function Scheduler:addTask(id, priority, queue, task)
  self.currentTcb = Tcb.new(self.list, id, priority, queue, task)
  self.list = self.currentTcb
  self.blocks[id + 1] = self.currentTcb
end

function Scheduler:schedule()
  self.currentTcb = self.list
  while self.currentTcb ~= nil do
    if self.currentTcb:isHeldOrSuspended() then
      self.currentTcb = self.currentTcb.link
    else
      self.currentId = self.currentTcb.id
      self.currentTcb = self.currentTcb:run()
    end
  end
end

function Scheduler:release(id)
  local tcb = self.blocks[id + 1]
  if tcb == nil then
    return tcb
  end
  tcb:markAsNotHeld()
  if tcb.priority > self.currentTcb.priority then
    return tcb
  end
  return self.currentTcb
end

function Scheduler:holdCurrent()
  self.holdCount = self.holdCount + 1
  self.currentTcb:markAsHeld()
  return self.currentTcb.link
end

function Scheduler:suspendCurrent()
  self.currentTcb:markAsSuspended()
  return self.currentTcb
end

function Scheduler:queue(packet)
  local t = self.blocks[packet.id + 1]
  if t == nil then
    return t
  end
  self.queueCount = self.queueCount + 1
  packet.link = nil
  packet.id = self.currentId
  return t:checkPriorityAdd(self.currentTcb, packet)
end

local IdleTask = {}
IdleTask.__index = IdleTask

function IdleTask:run(packet)
  self.count = self.count - 1
  if self.count == 0 then
    return self.scheduler:holdCurrent()
  end
  if band(self.v1, 1) == 0 then
    self.v1 = rshift(self.v1, 1)
    return self.scheduler:release(ID_DEVICE_A)
  end
  self.v1 = bxor(rshift(self.v1, 1), 0xD008)
  return self.scheduler:release(ID_DEVICE_B)
end

local DeviceTask = {}
DeviceTask.__index = DeviceTask

function DeviceTask:run(packet)
  if packet == nil then
    if self.v1 == nil then
      return self.scheduler:suspendCurrent()
    end
    local v = self.v1
    self.v1 = nil
    return self.scheduler:queue(v)
  end
  self.v1 = packet
  return self.scheduler:holdCurrent()
end

local WorkerTask = {}
WorkerTask.__index = WorkerTask

function WorkerTask:run(packet)
  if packet == nil then
    return self.scheduler:suspendCurrent()
  end
  if self.v1 == ID_HANDLER_A then
    self.v1 = ID_HANDLER_B
  else
    self.v1 = ID_HANDLER_A
  end
  packet.id = self.v1
  packet.a1 = 0
  for i = 1, DATA_SIZE do
    self.v2 = self.v2 + 1
    if self.v2 > 26 then
      self.v2 = 1
    end
    packet.a2[i] = self.v2
  end
  return self.scheduler:queue(packet)
end

local HandlerTask = {}
HandlerTask.__index = HandlerTask

function HandlerTask:run(packet)
  if packet ~= nil then
    if packet.kind == KIND_WORK then
      self.v1 = packet:addTo(self.v1)
    else
      self.v2 = packet:addTo(self.v2)
    end
  end
  if self.v1 ~= nil then
    local count = self.v1.a1
    if count < DATA_SIZE then
      if self.v2 ~= nil then
        local v = self.v2
        self.v2 = self.v2.link
        v.a1 = self.v1.a2[count + 1]
        self.v1.a1 = count + 1
        return self.scheduler:queue(v)
      end
    else
      local v = self.v1
      self.v1 = self.v1.link
      return self.scheduler:queue(v)
    end
  end
  return self.scheduler:suspendCurrent()
end

local function richards()
  local s = Scheduler.new()
  s:addTask(ID_IDLE, 0, nil, setmetatable({ scheduler = s, v1 = 1, count = 10000 }, IdleTask))
  s.currentTcb:setRunning()

  local queue = Packet.new(nil, ID_WORKER, KIND_WORK)
  queue = Packet.new(queue, ID_WORKER, KIND_WORK)
  s:addTask(ID_WORKER, 1000, queue, setmetatable({ scheduler = s, v1 = ID_HANDLER_A, v2 = 0 }, WorkerTask))

  queue = Packet.new(nil, ID_DEVICE_A, KIND_DEVICE)
  queue = Packet.new(queue, ID_DEVICE_A, KIND_DEVICE)
  queue = Packet.new(queue, ID_DEVICE_A, KIND_DEVICE)
  s:addTask(ID_HANDLER_A, 2000, queue, setmetatable({ scheduler = s, v1 = nil, v2 = nil }, HandlerTask))

  queue = Packet.new(nil, ID_DEVICE_B, KIND_DEVICE)
  queue = Packet.new(queue, ID_DEVICE_B, KIND_DEVICE)
  queue = Packet.new(queue, ID_DEVICE_B, KIND_DEVICE)
  s:addTask(ID_HANDLER_B, 3000, queue, setmetatable({ scheduler = s, v1 = nil, v2 = nil }, HandlerTask))

  s:addTask(ID_DEVICE_A, 4000, nil, setmetatable({ scheduler = s, v1 = nil }, DeviceTask))
  s:addTask(ID_DEVICE_B, 5000, nil, setmetatable({ scheduler = s, v1 = nil }, DeviceTask))

  s:schedule()
  return s.queueCount, s.holdCount
end

local function main()
  local reps = 25
  if small then
    reps = 1
  end
  local total = 0
  for _ = 1, reps do
    local q, h = richards()
    if q ~= 23246 or h ~= 9297 then
      print(string.format("wrong result: %d %d", q, h))
      return
    end
    total = total + q + h
  end
  print(total)
end

main()
