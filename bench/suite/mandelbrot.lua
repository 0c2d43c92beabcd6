-- mandelbrot (benchmarks game): the set's bitmap over [-1.5, 0.5] x [-1, 1], one bit per point,
-- eight points to a byte; the bytes are summed into a checksum instead of written out.
local small = os.getenv("MORVITH_BENCH_SIZE") == "small"

local function main()
  local size = 1200
  if small then
    size = 64
  end
  local iterations = 50
  local sum, bits, bitCount = 0, 0, 0
  for y = 0, size - 1 do
    local ci = 2.0 * y / size - 1.0
    for x = 0, size - 1 do
      local cr = 2.0 * x / size - 1.5
      local zr, zi, tr, ti = 0.0, 0.0, 0.0, 0.0
      local i = 0
      while i < iterations and tr + ti <= 4.0 do
        zi = 2.0 * zr * zi + ci
        zr = tr - ti + cr
        tr = zr * zr
        ti = zi * zi
        i = i + 1
      end
      bits = bits * 2
      if tr + ti <= 4.0 then
        bits = bits + 1
      end
      bitCount = bitCount + 1
      if bitCount == 8 or x == size - 1 then
        while bitCount < 8 do
          bits = bits * 2
          bitCount = bitCount + 1
        end
        sum = (sum * 31 + bits) % 1000000007
        bits, bitCount = 0, 0
      end
    end
  end
  print(sum)
end

main()
