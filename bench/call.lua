-- wrk posts one file again and again, and compares every reply with another. Given a third
-- argument, each of wrk's threads stops after that many replies.
-- Prints: calls a second, the 99th percentile in microseconds, the number of bad replies, and the
-- number of replies.

local threads = {}
local expected, limit
local replies = 0
wrong = 0

local function contents(path) return assert(io.open(path, "rb")):read("*a") end

function setup(thread) table.insert(threads, thread) end

function init(args)
  wrk.method = "POST"
  wrk.body = contents(args[1])
  expected = contents(args[2])
  limit = tonumber(args[3])
end

function response(status, _, body)
  if status ~= 200 or body ~= expected then wrong = wrong + 1 end
  replies = replies + 1
  if replies == limit then wrk.thread:stop() end
end

function done(summary, latency)
  local errors = summary.errors
  local bad = errors.connect + errors.read + errors.write + errors.timeout
  for _, thread in ipairs(threads) do bad = bad + thread:get("wrong") end
  print(string.format("%f %d %d %d", summary.requests / summary.duration * 1e6, latency:percentile(99), bad,
                      summary.requests))
end
