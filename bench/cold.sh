# The cold-page section of bench/run (sourced by it; uses its helpers and settings).
#
# A cold page is an article page not yet in the page cache. Each size gets its own
# database with exactly that many active articles, and each round a fresh server
# (an empty cache, as after an edit), whose pool is first filled by requests for
# missing articles (a 404 reads one row and leaves nothing cached). Then:
#   - cold article pages at 16 connections, every address asked once, at 100,
#     5,000 and 20,000 active articles: req/s, p50, p99 over all rounds, page
#     builds (statements by address) and database logins during the measured
#     requests; the growth ratio 20,000 / 100; with BASELINE, the same at
#     20,000 for that checkout; cold/cached at 20,000 (64 connections);
#   - the post-edit stampede at 5,000: an edit through the admin area empties
#     the cache, then 256 connections start at once on 50 distinct pages, 20
#     requests each, ten times over; when 99% and all of the first requests were
#     answered, builds per page, logins, and the RSS after the first and the
#     last (a tree without the admin area gets one stampede on a fresh server);
#   - the RSS after 400 distinct cold pages at 20,000 articles (64 connections);
#   - one statement by address in one round trip against two (statement_bench),
#     and the cold page at 16 connections against that statement at 16 threads.

# counters: the database server's logins and executed prepared statements, as
# "LOGINS EXECUTES"; the query's own login is counted in it.
counters() {
  mariadb_client "$work/db" -N -e "SHOW GLOBAL STATUS WHERE Variable_name IN ('Connections', 'Com_stmt_execute')" |
    awk '$1 == "Connections" { c = $2 } $1 == "Com_stmt_execute" { e = $2 } END { print c, e }'
}

# cold_database COUNT: a database with exactly COUNT active articles (the demo's
# and seeded ones older than them); sets cold_db and writes $work/paths-COUNT,
# every active address in a shuffled order.
cold_database() {
  cold_db=cold_$1
  if ! mariadb_client "$work/db" -e "USE $cold_db" 2>/dev/null; then
    mariadb_client "$work/db" -e "CREATE DATABASE $cold_db CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci"
    mariadb_client "$work/db" "$cold_db" <"$root/db/schema.sql"
    mariadb_client "$work/db" "$cold_db" <"$root/db/demo.sql"
    local demo
    demo=$(mariadb_client "$work/db" "$cold_db" -N -e "SELECT COUNT(*) FROM article WHERE is_active = 1")
    seed_articles "$cold_db" $(( $1 - demo ))
    mariadb_client "$work/db" "$cold_db" -N -e "SELECT CONCAT('/article/', url) FROM article WHERE is_active = 1 ORDER BY RAND(1)" >"$work/paths-$1"
  fi
}

# cold_server COUNT: a fresh server on the database of COUNT articles with its
# pool warmed; sets cold_pid and cold_port.
cold_server() {
  cold_port=$(free_port)
  write_env "$work/cold-$1.env" "$cold_port" "cold_$1"
  start_app "$server_set" "$work/cold-$1.env"; cold_pid=$started_pid
  wait_serving "$cold_port"
  [ -f "$work/missing" ] || seq 1 4096 | sed 's|^|/article/missing-|' >"$work/missing"
  taskset -c "$client_set" "$build/bench/cold_client" "$cold_port" 256 "$work/missing" >/dev/null || true
}

# percentile FILE SHARE: of the latencies (ms) in FILE.
percentile() { sort -g "$1" | awk -v q="$2" '{ v[NR] = $1 } END { i = int(q * (NR - 1) + 1.5); if (i > NR) i = NR; printf "%.2f", v[i] }'; }

# cold_run COUNT CONNECTIONS ROUNDS SECONDS: cold article pages on fresh servers
# (of the checkout APP_TREE names, when set; see start_app); prints one line,
# named after cold_label when set, and sets cold_rps and cold_p50 (ms).
cold_run() {
  local count=$1 conns=$2 rounds=$3 limit=$4
  cold_database "$count"
  local latencies="$work/latencies-$count-$conns" requests=0 seconds=0 builds=0 logins=0 bad=0 r out
  rm -f "$latencies"
  for r in $(seq 1 "$rounds"); do
    cold_server "$count"
    local logins0 builds0 logins1 builds1
    read -r logins0 builds0 <<<"$(counters)"
    out=$(LATENCIES="$latencies" taskset -c "$client_set" "$build/bench/cold_client" "$cold_port" "$conns" "$work/paths-$count" "$limit") || true
    read -r logins1 builds1 <<<"$(counters)"
    logins=$(( logins + logins1 - logins0 - 1 ))  # less the second query's own login
    builds=$(( builds + builds1 - builds0 ))
    requests=$(( requests + $(sed -E 's/.*requests=([0-9]+).*/\1/' <<<"$out") ))
    seconds=$(awk -v a="$seconds" -v b="$(sed -E 's/.*seconds=([0-9.]+).*/\1/' <<<"$out")" 'BEGIN { print a + b }')
    bad=$(( bad + $(sed -E 's/.*not_200=([0-9]+).*/\1/' <<<"$out") + $(sed -E 's/.*broken=([0-9]+).*/\1/' <<<"$out") ))
    [ "$r" = "$rounds" ] && [ -n "${cold_keep:-}" ] || stop_pid "$cold_pid"
  done
  cold_rps=$(awk -v n="$requests" -v s="$seconds" 'BEGIN { printf "%.0f", n / s }')
  cold_p50=$(percentile "$latencies" 0.5)
  local note=""
  [ "$bad" -gt 0 ] && note="  ($bad answers not 200 or broken)"
  printf '  %-28s %8s req/s  p50 %8s ms  p99 %8s ms  %6d pages  builds/page %.2f  logins %d%s\n' \
    "${cold_label:-cold} $count c$conns" "$cold_rps" "$cold_p50" "$(percentile "$latencies" 0.99)" \
    "$requests" "$(awk -v b="$builds" -v n="$requests" 'BEGIN { print (n ? b / n : 0) }')" "$logins" "$note"
}

cold_section() {
  local small_rounds=${COLD_ROUNDS:-10} big_rounds=${COLD_ROUNDS:-3}
  echo "--- cold article pages (a fresh server per round, every address asked once, ${duration}s at most per round)"
  cold_run 100 16 "$small_rounds" "$duration"; local at100=$cold_rps
  cold_run 5000 16 "$big_rounds" "$duration"
  cold_run 20000 16 "$big_rounds" "$duration"; local at20000=$cold_rps p50at20000=$cold_p50
  local growth
  growth=$(awk -v a="$at20000" -v b="$at100" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
  echo "  20,000 / 100 articles:       $growth ($(verdict "$growth" 0.8 min), goal >= 0.8)"
  if [ -n "$baseline" ]; then
    APP_TREE=$baseline cold_label="baseline cold" cold_run 20000 16 "$big_rounds" "$duration"
    echo "  this tree / baseline at 20,000: req/s $(awk -v a="$at20000" -v b="$cold_rps" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'), p50 $(awk -v a="$p50at20000" -v b="$cold_p50" 'BEGIN { printf "%+.2f", a - b }') ms"
  fi

  # cold/cached at 20,000: the last server stays up for the cached figure.
  cold_keep=1 cold_run 20000 64 "$big_rounds" "$duration"; local cold64=$cold_rps
  local first
  first=$(head -1 "$work/paths-20000")
  taskset -c "$client_set" wrk -t2 -c16 -d1s "http://127.0.0.1:$cold_port$first" >/dev/null
  run "cached article 20000 c64" "$cold_pid" "http://127.0.0.1:$cold_port$first" -c64
  stop_pid "$cold_pid"
  local ratio
  ratio=$(awk -v a="$cold64" -v b="${rps[cached article 20000 c64]}" 'BEGIN { printf "%.4f", (b > 0 ? a / b : 0) }')
  echo "  cold/cached at 20,000 (c64): $ratio ($(verdict "$ratio" 0.05 min), goal >= 0.05)"

  echo "--- post-edit stampede: 5,000 articles, 256 connections on 50 pages, 20 requests each, 10 times"
  cold_database 5000
  head -50 "$work/paths-5000" >"$work/stampede"
  sed -n '51,306p' "$work/paths-5000" >"$work/before-edit"
  cold_server 5000
  local idle_rss; idle_rss=$(rss_kib "$cold_pid")
  # An edit through the admin area empties the cache (the tag saved unchanged);
  # before it, other pages were served, so the pool and the lists are in use.
  local tag_id tag_name tag_url edit=""
  read -r tag_id tag_name tag_url <<<"$(mariadb_client "$work/db" cold_5000 -N -e "SELECT id, tag, url FROM tag ORDER BY id LIMIT 1")"
  stampede_edit() {
    [ "$(curl -s -o /dev/null -w '%{http_code}' -u admin:bench --data-urlencode "tag=$tag_name" \
      --data-urlencode "url=$tag_url" "http://127.0.0.1:$cold_port/admin/tag/edit/$tag_id")" = 302 ]
  }
  if [ "$(curl -s -o /dev/null -w '%{http_code}' -u admin:bench "http://127.0.0.1:$cold_port/admin/tag")" = 200 ]; then
    edit=1
    taskset -c "$client_set" "$build/bench/cold_client" "$cold_port" 64 "$work/before-edit" >/dev/null || true
  else
    echo "  (no admin edit on this tree: one stampede on the fresh server's empty cache)"
  fi
  local round logins0 builds0 logins1 builds1 out first_rss="" logins=0 builds=0 worst99=0 sum99=0 rounds=0
  for round in $(seq 1 10); do
    if [ -n "$edit" ]; then stampede_edit || { echo "  the edit failed"; break; }; fi
    read -r logins0 builds0 <<<"$(counters)"
    out=$(taskset -c "$client_set" "$build/bench/cold_client" "$cold_port" 256 "$work/stampede" stampede 20) || true
    read -r logins1 builds1 <<<"$(counters)"
    logins=$(( logins + logins1 - logins0 - 1 )); builds=$(( builds + builds1 - builds0 ))
    rounds=$round
    local first99; first99=$(sed -E 's/.*first_99_ms=([0-9.]+).*/\1/' <<<"$out")
    sum99=$(awk -v a="$sum99" -v b="$first99" 'BEGIN { print a + b }')
    worst99=$(awk -v a="$worst99" -v b="$first99" 'BEGIN { print (b > a ? b : a) }')
    if [ "$round" = 1 ]; then echo "  first: $out"; first_rss=$(rss_kib "$cold_pid"); fi
    [ -z "$edit" ] && break
  done
  [ "$rounds" -gt 1 ] && echo "  last:  $out"
  local after_rss; after_rss=$(rss_kib "$cold_pid")
  stop_pid "$cold_pid"
  local mean99; mean99=$(awk -v s="$sum99" -v n="$rounds" 'BEGIN { printf "%.1f", s / n }')
  echo "  99% of the first requests answered after $mean99 ms on average, $worst99 ms at worst over $rounds stampedes ($(verdict "$mean99" 50 max), goal <= 50)"
  local per; per=$(awk -v b="$builds" -v n="$rounds" 'BEGIN { printf "%.2f", b / 50 / n }')
  echo "  builds per page: $per ($(verdict "$per" 1 max), goal 1); database logins: $logins ($(verdict "$logins" 0 max), goal 0)"
  echo "  RSS: $idle_rss KiB before (pool warmed), $first_rss KiB after the first stampede ($(verdict "$first_rss" 65536 max), goal < 64 MiB), $after_rss KiB after the last"

  echo "--- 400 distinct cold pages at 20,000 articles, 64 connections"
  cold_database 20000
  head -400 "$work/paths-20000" >"$work/paths-400"
  cold_server 20000
  idle_rss=$(rss_kib "$cold_pid")
  out=$(taskset -c "$client_set" "$build/bench/cold_client" "$cold_port" 64 "$work/paths-400") || true
  after_rss=$(rss_kib "$cold_pid")
  stop_pid "$cold_pid"
  echo "  $out"
  echo "  RSS: $idle_rss KiB before, $after_rss KiB after ($(verdict "$after_rss" 131072 max), goal < 128 MiB)"

  echo "--- one statement by address: prepare and execute in one round trip or two (medians of 6 interleaved runs)"
  local statements
  statements=$(BLOG_BENCH_DB="127.0.0.1:$db_port:blog:bench:cold_20000" taskset -c "$server_set" \
    "$build/bench/statement_bench" --benchmark_min_time=0.5 --benchmark_repetitions=6 \
    --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true 2>/dev/null |
    awk '/BM_GetByURL.*median/')
  sed 's/^/  /' <<<"$statements"
  # The page's own statement goes in one round trip. With 16 threads the
  # benchmark's time is the wall time per statement of all threads together,
  # so one statement takes 16 times it.
  local per
  per=$(awk '/BM_GetByURL\/1\/real_time\/threads:16_median/ { print $2 * 16 / 1e6 }' <<<"$statements")
  local cost
  cost=$(awk -v c="$p50at20000" -v s="$per" 'BEGIN { printf "%.2f", (s > 0 ? c / s : 0) }')
  echo "  cold article p50 at 20,000 (c16) / one statement at 16 threads: $p50at20000 / $(printf '%.2f' "$per") ms = $cost ($(verdict "$cost" 2 max), goal <= 2)"
}
