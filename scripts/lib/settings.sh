# Reads the server's settings file the way the server does: KEY=VALUE lines, blanks at both ends of
# a line trimmed, "#" lines skipped, the value ends at a second "=", the last line for a key wins.
# Sourced by scripts/backup and scripts/restore.

# read_arguments NAME ARGS...: the arguments "DIR [-config FILE]" of scripts/NAME into dir and
# config (default config/.env beside this folder); the usage and exit status 2 for any others,
# exit status 1 when the settings file cannot be read.
read_arguments() {
  local name=$1
  shift
  [ $# -ge 1 ] || read_arguments_usage "$name"
  dir=$1
  shift
  config="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/config/.env"
  while [ $# -gt 0 ]; do
    case $1 in
      -config) [ $# -ge 2 ] || read_arguments_usage "$name"; config=$2; shift 2 ;;
      -config=*) config=${1#-config=}; shift ;;
      *) read_arguments_usage "$name" ;;
    esac
  done
  [ -r "$config" ] || { echo "$name: cannot read $config" >&2; exit 1; }
}
read_arguments_usage() { echo "usage: scripts/$1 DIR [-config FILE]" >&2; exit 2; }

# setting_of FILE KEY: prints the value (nothing when no line sets the key).
setting_of() {
  local file=$1 key=$2 line value=
  while IFS= read -r line || [ -n "$line" ]; do
    line=${line%$'\r'}
    line="${line#"${line%%[![:space:]]*}"}"
    line="${line%"${line##*[![:space:]]}"}"
    [[ -z $line || $line == \#* || $line != *=* ]] && continue
    [[ ${line%%=*} == "$key" ]] || continue
    value=${line#*=}
    value=${value%%=*}
  done <"$file"
  printf '%s' "$value"
}

# client_options FILE OUT: writes a MariaDB client option file for the settings' database to OUT
# (owner-only), so the password is on no command line.
client_options() {
  local file=$1 out=$2 password
  password=$(setting_of "$file" DB_PASSWORD)
  password=${password//\\/\\\\}
  password=${password//\"/\\\"}
  (umask 077 && cat >"$out") <<OPTIONS
[client]
protocol=TCP
host=$(setting_of "$file" DB_HOST)
port=$(setting_of "$file" DB_PORT)
user=$(setting_of "$file" DB_USER)
password="$password"
default-character-set=utf8mb4
OPTIONS
}

# media_dir FILE: the pictures folder of the settings (MEDIA_DIR), relative paths taken from
# cmd/app like the server's; unset or empty, the server's default: media/ beside web/.
media_dir() {
  local file=$1 dir
  dir=$(setting_of "$file" MEDIA_DIR)
  [ -n "$dir" ] || dir=../../media
  [[ $dir == /* ]] || dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/cmd/app/$dir"
  printf '%s' "$dir"
}
