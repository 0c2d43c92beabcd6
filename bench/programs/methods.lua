local small = os.getenv("MORVITH_BENCH_SIZE") == "small"

local Account = {}
Account.__index = Account

function Account.new(id, balance)
  return setmetatable({ id = id, balance = balance, ops = 0 }, Account)
end

function Account:deposit(amount)
  self.balance = self.balance + amount
  self.ops = self.ops + 1
end

function Account:withdraw(amount)
  if amount > self.balance then
    return false
  end
  self.balance = self.balance - amount
  self.ops = self.ops + 1
  return true
end

function Account:getBalance()
  return self.balance
end

function Account:transfer(to, amount)
  if self:withdraw(amount) then
    to:deposit(amount)
    return true
  end
  return false
end

local function main()
  local rounds = 3000000
  if small then
    rounds = 20000
  end
  local accounts = {}
  for i = 0, 15 do
    accounts[i + 1] = Account.new(i, 1000)
  end
  local failed = 0
  for r = 0, rounds - 1 do
    local from = accounts[r % 16 + 1]
    local to = accounts[(r * 7 + 3) % 16 + 1]
    if not from:transfer(to, r % 997) then
      failed = failed + 1
      from:deposit(50)
    end
  end
  local total, ops = 0, 0
  for _, a in ipairs(accounts) do
    total = total + a:getBalance()
    ops = ops + a.ops
  end
  print(failed)
  print(total)
  print(ops)
end

main()
