# Start and stop a throwaway MariaDB server: its own data directory, a loopback
# TCP port, no option files read. Sourced by scripts/run, scripts/test and bench/run.
#
# mariadb_start DIR PORT PASSWORD [DATABASE]: creates DIR on first use, starts the server
# and makes sure the user "blog"@"127.0.0.1" exists with PASSWORD. With DATABASE, blog may
# only read and write that database and change its tables (what the server and migrate
# need); without, it gets every privilege (the tests create a database per test).
# Root has no password and is reachable only through the socket, in DIR, which only its
# owner may enter.
# mariadb_stop DIR: stops the server started on DIR, if it runs.

mariadb_client() { # DIR, then mariadb client arguments; talks as root over the socket
  local dir=$1; shift
  mariadb --no-defaults --socket="$dir/mysqld.sock" -uroot "$@"
}

mariadb_start() {
  local dir=$1 port=$2 password=$3 database=${4:-}
  mkdir -p "$dir"
  chmod 700 "$dir"  # the socket's directory: root logs in there without a password
  dir=$(cd "$dir" && pwd)
  local user_args=()
  [ "$(id -u)" -eq 0 ] && user_args=(--user=root)
  if [ ! -d "$dir/data/mysql" ]; then
    mariadb-install-db --no-defaults "${user_args[@]}" --datadir="$dir/data" \
      --auth-root-authentication-method=normal --skip-test-db >"$dir/install.log" 2>&1 \
      || { cat "$dir/install.log" >&2; return 1; }
  fi
  if [ -S "$dir/mysqld.sock" ] && mariadb_client "$dir" -e 'SELECT 1' >/dev/null 2>&1; then
    : # already running
  else
    rm -f "$dir/mysqld.sock"
    mariadbd --no-defaults "${user_args[@]}" --datadir="$dir/data" --socket="$dir/mysqld.sock" \
      --pid-file="$dir/mysqld.pid" --port="$port" --bind-address=127.0.0.1 --skip-name-resolve \
      --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci \
      --innodb-buffer-pool-size=128M --innodb-log-file-size=48M --innodb-flush-log-at-trx-commit=2 \
      --max-connections=2000 --log-error="$dir/error.log" >"$dir/start.log" 2>&1 &
    local i
    for i in $(seq 1 300); do
      mariadb_client "$dir" -e 'SELECT 1' >/dev/null 2>&1 && break
      kill -0 $! 2>/dev/null || { echo "mariadb failed to start; see $dir/error.log" >&2; cat "$dir/start.log" >&2; tail -20 "$dir/error.log" >&2; return 1; }
      sleep 0.1
    done
    mariadb_client "$dir" -e 'SELECT 1' >/dev/null 2>&1 || { echo "mariadb did not answer" >&2; return 1; }
  fi
  # mariadb-install-db also makes root accounts for TCP (127.0.0.1, ::1, the host name),
  # without a password: any local user could log in as root on the port.
  mariadb_client "$dir" -N -e "SELECT CONCAT('DROP USER ', QUOTE(user), '@', QUOTE(host), ';')
    FROM mysql.user WHERE user = 'root' AND host <> 'localhost'" | mariadb_client "$dir"
  local grant="GRANT ALL PRIVILEGES ON *.* TO 'blog'@'127.0.0.1' WITH GRANT OPTION;"
  [ -n "$database" ] &&
    grant="GRANT SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, INDEX ON \`$database\`.* TO 'blog'@'127.0.0.1';"
  mariadb_client "$dir" <<SQL
CREATE USER IF NOT EXISTS 'blog'@'127.0.0.1' IDENTIFIED BY '$password';
ALTER USER 'blog'@'127.0.0.1' IDENTIFIED BY '$password';
REVOKE ALL PRIVILEGES, GRANT OPTION FROM 'blog'@'127.0.0.1';
$grant
SQL
}

mariadb_stop() {
  local dir=$1
  [ -f "$dir/mysqld.pid" ] || return 0
  local pid
  pid=$(cat "$dir/mysqld.pid" 2>/dev/null) || return 0
  kill -CONT "$pid" 2>/dev/null || true  # a test may have paused it
  kill "$pid" 2>/dev/null || true
  local i
  for i in $(seq 1 200); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -9 "$pid" 2>/dev/null || true
}

# Whether nothing listens on PORT on any IPv4 address.
port_free() {
  /usr/bin/python3 -c 'import socket,sys; s=socket.socket(); s.bind(("0.0.0.0",int(sys.argv[1])))' "$1" 2>/dev/null
}

# A free TCP port on the loopback interface.
free_port() {
  /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}
