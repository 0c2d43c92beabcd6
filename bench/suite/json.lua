-- json (after Are-We-Fast-Yet's): a JSON text read character by character by a recursive-descent
-- parser into maps (string keys), arrays, strings, integers, booleans and nulls, then walked.
local small = os.getenv("MORVITH_BENCH_SIZE") == "small"

local NULL = {}
local ARRAY = {}  -- the metatable that tells a parsed array from a parsed object
local DIGITS = { ["0"] = 0, ["1"] = 1, ["2"] = 2, ["3"] = 3, ["4"] = 4, ["5"] = 5, ["6"] = 6,
  ["7"] = 7, ["8"] = 8, ["9"] = 9 }

local Parser = {}
Parser.__index = Parser

function Parser.new(input)
  local p = setmetatable({ input = input, index = 0, current = "", length = #input }, Parser)
  p:read()
  return p
end

-- Lua strings count from 1: index is the position of current, counted from 0 as elsewhere.
function Parser:read()
  self.index = self.index + 1
  if self.index <= self.length then
    self.current = string.sub(self.input, self.index, self.index)
  else
    self.current = ""
  end
end

function Parser:skipWhite()
  local c = self.current
  while c == " " or c == "\n" or c == "\t" or c == "\r" do
    self:read()
    c = self.current
  end
end

function Parser:expect(c)
  if self.current ~= c then
    error("expected " .. c .. " at " .. self.index)
  end
  self:read()
end

function Parser:readString()
  self:read()
  local start = self.index
  while self.current ~= "\"" do
    if self.current == "\\" then
      self:read()
    end
    self:read()
  end
  local s = string.sub(self.input, start, self.index - 1)
  self:read()
  return s
end

function Parser:readNumber()
  local negative = false
  if self.current == "-" then
    negative = true
    self:read()
  end
  local value = 0
  local d = DIGITS[self.current]
  while d ~= nil do
    value = value * 10 + d
    self:read()
    d = DIGITS[self.current]
  end
  if negative then
    return -value
  end
  return value
end

function Parser:readWord(word, value)
  for _ = 1, #word do
    self:read()
  end
  return value
end

function Parser:readArray()
  self:read()
  local arr = setmetatable({}, ARRAY)
  self:skipWhite()
  if self.current == "]" then
    self:read()
    return arr
  end
  while true do
    arr[#arr + 1] = self:readValue()
    self:skipWhite()
    if self.current ~= "," then
      break
    end
    self:read()
  end
  self:expect("]")
  return arr
end

function Parser:readObject()
  self:read()
  local obj = {}
  self:skipWhite()
  if self.current == "}" then
    self:read()
    return obj
  end
  while true do
    self:skipWhite()
    local name = self:readString()
    self:skipWhite()
    self:expect(":")
    obj[name] = self:readValue()
    self:skipWhite()
    if self.current ~= "," then
      break
    end
    self:read()
  end
  self:expect("}")
  return obj
end

function Parser:readValue()
  self:skipWhite()
  local c = self.current
  if c == "{" then
    return self:readObject()
  elseif c == "[" then
    return self:readArray()
  elseif c == "\"" then
    return self:readString()
  elseif c == "t" then
    return self:readWord("true", true)
  elseif c == "f" then
    return self:readWord("false", false)
  elseif c == "n" then
    return self:readWord("null", NULL)
  end
  return self:readNumber()
end

-- Visits every value: counts them and sums the integers and the lengths of keys and strings.
local function walk(v, acc)
  acc[1] = acc[1] + 1
  local t = type(v)
  if t == "number" then
    acc[2] = acc[2] + v
  elseif t == "string" then
    acc[2] = acc[2] + #v
  elseif t == "table" and v ~= NULL then
    if getmetatable(v) == ARRAY then
      for i = 1, #v do
        walk(v[i], acc)
      end
    else
      for k, x in pairs(v) do
        acc[2] = acc[2] + #k
        walk(x, acc)
      end
    end
  end
end

local function document(records)
  local parts = { "[" }
  for i = 0, records - 1 do
    if i > 0 then
      parts[#parts + 1] = ",\n"
    end
    parts[#parts + 1] = string.format(
      '{"id": %d, "name": "item%d", "active": %s, "score": -%d, "tags": ["red", "green", "t%d"], ' ..
      '"size": {"w": %d, "h": %d}, "note": null, "text": "say \\"hi\\""}',
      i, i * 7, (i % 3 == 0) and "true" or "false", i % 1000, i % 10, i * 3 % 101, i * 5 % 103)
  end
  parts[#parts + 1] = "]"
  return table.concat(parts)
end

local function main()
  local records, reps = 2000, 8
  if small then
    records, reps = 100, 2
  end
  local text = document(records)
  local count, sum = 0, 0
  for _ = 1, reps do
    local value = Parser.new(text):readValue()
    local acc = { 0, 0 }
    walk(value, acc)
    count = count + acc[1]
    sum = sum + acc[2]
  end
  print(count)
  print(count * 1000003 + sum)
end

main()
