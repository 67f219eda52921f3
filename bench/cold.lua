-- Every request asks for an article address not requested before in this run.
local counter = 0
local threads = {}

function setup(thread)
  thread:set("id", #threads)
  table.insert(threads, thread)
end

function init(args)
  counter = 0
  stride = tonumber(args[1] or "8")
end

function request()
  local n = id + 1 + counter * stride
  counter = counter + 1
  return wrk.format("GET", "/article/seed-" .. n)
end
