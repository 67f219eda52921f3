-- Search pages: every request is the next query of the file given as the argument (one
-- "/search?q=..." path per line, written by search_bench queries), each thread starting at
-- its own place in the list.
local threads = {}

function setup(thread)
  thread:set("id", #threads)
  table.insert(threads, thread)
end

function init(args)
  paths = {}
  for line in io.lines(args[1]) do
    table.insert(paths, line)
  end
  counter = id * 97
end

function request()
  counter = counter + 1
  return wrk.format("GET", paths[counter % #paths + 1])
end
