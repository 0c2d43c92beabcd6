-- The twin of containers.mrv: "array", "map" or "both" (no argument). The map's keys are
-- negative so that they live in the table's hash part, as a map's do: Lua keeps the keys
-- 1 .. n of a table in an array part instead (MORVITH_LUA_DENSE=1 uses those keys).
local which = arg[1] or "both"
local dense = os.getenv("MORVITH_LUA_DENSE") == "1"
local n = 1000000
local xs, m = {}, {}
if which ~= "map" then
  for i = 0, n - 1 do
    xs[#xs + 1] = i
  end
end
local function key(i)
  if dense then return i end
  return -(i + 1)
end
if which ~= "array" then
  for i = 0, n - 1 do
    m[key(i)] = i
  end
end
local s, lm = 0, 0
for i = 1, #xs do
  s = s + xs[i]
end
for i = 0, n - 1 do
  local v = m[key(i)]
  if v then
    s = s + v
    lm = lm + 1
  end
end
print(#xs, lm, s)
