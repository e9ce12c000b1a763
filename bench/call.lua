-- wrk posts one file again and again, and compares every reply with another.
-- Prints: calls a second, the 99th percentile in microseconds, and the number of bad replies.

local threads = {}
local expected
wrong = 0

local function contents(path) return assert(io.open(path, "rb")):read("*a") end

function setup(thread) table.insert(threads, thread) end

function init(args)
  wrk.method = "POST"
  wrk.body = contents(args[1])
  expected = contents(args[2])
end

function response(status, _, body)
  if status ~= 200 or body ~= expected then wrong = wrong + 1 end
end

function done(summary, latency)
  local errors = summary.errors
  local bad = errors.connect + errors.read + errors.write + errors.timeout
  for _, thread in ipairs(threads) do bad = bad + thread:get("wrong") end
  print(string.format("%f %d %d", summary.requests / summary.duration * 1e6, latency:percentile(99), bad))
end
