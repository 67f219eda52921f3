# The search section of bench/run (sourced; uses its helpers and variables): the index of
# SEARCH_ARTICLES generated articles built in process on one core (time, memory, query
# latency), then the blog serving them from MariaDB: the time from start until search
# answers, its memory, and search pages under wrk.
search_section() {
  local count=${SEARCH_ARTICLES:-20000}
  echo "--- search: $count generated articles of about 8 KB of Russian and English text"
  echo "  in process, on one core (bench/search_bench.cpp):"
  taskset -c 0 "$build/bench/search_bench" measure "$count" | sed 's/^/  /'

  local dir="$work/search"
  mkdir -p "$dir"
  chmod 755 "$dir"
  "$build/bench/search_bench" corpus "$dir" "$count"
  "$build/bench/search_bench" queries "$dir/queries.txt" 3000
  mariadb_client "$work/db" -e "CREATE DATABASE blog_search CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci"
  mariadb_client "$work/db" blog_search <"$root/db/schema.sql"
  mariadb_client "$work/db" --local-infile=1 blog_search -e "
    LOAD DATA LOCAL INFILE '$dir/articles.tsv' INTO TABLE article
      (id, url, publish_time, title, text, preview_text, is_active);
    LOAD DATA LOCAL INFILE '$dir/tags.tsv' INTO TABLE tag (id, tag, url);
    LOAD DATA LOCAL INFILE '$dir/links.tsv' INTO TABLE article_tag (article_id, tag_id);"
  local port; port=$(free_port)
  write_env "$work/search.env" "$port" blog_search
  local started; started=$(date +%s%N)
  start_app "$server_set" "$work/search.env"; local search_pid=$started_pid
  wait_port "$port"
  local listening_rss; listening_rss=$(rss_kib "$search_pid")
  local status=503
  for _ in $(seq 1 6000); do
    status=$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/search?q=x")
    [ "$status" != 503 ] && break
    sleep 0.01
  done
  local ready; ready=$(date +%s%N)
  local ready_rss; ready_rss=$(rss_kib "$search_pid")
  echo "  the blog over MariaDB: search answers $(awk -v a="$started" -v b="$ready" 'BEGIN { printf "%.2f", (b - a) / 1e9 }') s after the start (status $status), streaming every article from the database into the index on one thread"
  echo "  resident memory: ${listening_rss} KiB when listening, ${ready_rss} KiB with the index ($(( (ready_rss - listening_rss) / 1024 )) MiB more)"
  taskset -c "$client_set" wrk -t2 -c16 -d1s -s "$root/bench/search.lua" "http://127.0.0.1:$port" -- "$dir/queries.txt" >/dev/null
  for c in $connections; do
    run "blog search pages c$c" "$search_pid" "http://127.0.0.1:$port" -c"$c" -s "$root/bench/search.lua" -- "$dir/queries.txt"
    r=${rps[blog search pages c$c]}
    echo "  search pages: $r req/s ($(verdict "$r" 20000 min), goal >= 20000)"
  done
  stop_pid "$search_pid"
}
