-- Every request asks for an article address not requested before in this run:
-- thread k of n asks for seed-(k+1), seed-(k+1+n), ... and stops before it
-- would pass the last seeded article, so no answer comes from the page cache.
-- Arguments: the number of wrk threads, the number of seeded articles.
local threads = {}

function setup(thread)
  thread:set("id", #threads)
  table.insert(threads, thread)
end

function init(args)
  counter = 0
  stride = tonumber(args[1] or "8")
  limit = tonumber(args[2] or "200000")
end

function request()
  local n = id + 1 + counter * stride
  counter = counter + 1
  if n > limit then
    -- Nothing new is left: repeat the first address until the thread stops.
    n = id + 1
  end
  return wrk.format("GET", "/article/seed-" .. n)
end

function response(status, headers, body)
  -- Pipelined connections may have a few requests in flight; stopping once
  -- the addresses run out keeps the repeats to those few.
  if id + 1 + counter * stride > limit then
    wrk.thread:stop()
  end
end
