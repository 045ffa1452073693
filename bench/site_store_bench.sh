#!/usr/bin/env bash
# Uploads per second and report views per second of the site on each kind of store: one
# instance on SQLite, one on PostgreSQL, two on one PostgreSQL database. 50 clients (wrk) for
# DURATION seconds each, 40 KB reports, the upload limit raised out of the way. PostgreSQL is
# the test server of scripts/test-postgres with its syncs turned back on, so both stores make
# each commit durable. Run by hand; on loopback only, inside a loopback-only namespace; needs
# wrk and curl.
#
#   bench/site_store_bench.sh [BUILD_DIR] [DURATION]     (default build/release, 20 s)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build/release}
DURATION=${2:-20}
if [[ "${TARVO_BENCH_INSIDE:-}" != 1 ]]; then
  exec env TARVO_BENCH_INSIDE=1 scripts/isolated "$0" "$BUILD" "$DURATION"
fi

WORK=$(mktemp -d)
PG_DIR=$(realpath -m "$BUILD/bench-postgres")
pids=()
stop_sites() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  pids=()
}
cleanup() {
  stop_sites
  scripts/test-postgres stop "$PG_DIR" >/dev/null 2>&1 || true
  rm -rf "$WORK"
}
trap cleanup EXIT

# A 40 KB report the site takes: the smallest valid one with a long system note.
{
  printf '{"version":1,"id":"bench","createdAt":"2026-12-14T15:30:48Z","durationMs":1,'
  printf '"platform":"Linux amd64","hostname":"h","os":"","admin":false,'
  printf '"overall":{"percent":1,"grade":"E","verdict":"v","pass":false},"stages":[],'
  printf '"system":{"note":"%s"},"findings":[],"samples":[],"environment":{}}' \
    "$(head -c 40000 /dev/zero | tr '\0' 'x')"
} >"$WORK/report.json"
cat >"$WORK/upload.lua" <<LUA
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
local f = io.open("$WORK/report.json", "rb")
wrk.body = f:read("*a")
f:close()
LUA

scripts/test-postgres start "$PG_DIR"
printf 'fsync = on\nfull_page_writes = on\nmax_connections = 100\n' >>"$PG_DIR/data/postgresql.conf"
scripts/test-postgres stop "$PG_DIR"
scripts/test-postgres restart "$PG_DIR"
PG_URI="postgresql:///postgres?host=$PG_DIR&user=postgres"

start_site() {  # port db
  "$BUILD/tarvo-site" -addr "127.0.0.1:$1" -db "$2" -quiet -uploads-per-hour 1000000 \
    -db-conns 8 >"$WORK/site-$1.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do curl -sf -o /dev/null "http://127.0.0.1:$1/healthz" && return; sleep 0.1; done
  echo "the site on port $1 did not start: $(cat "$WORK/site-$1.log")" >&2
  exit 1
}

rate() {  # wrk output -> requests/s, with the count of answers that were not 2xx
  awk '/Requests\/sec/ { r = $2 } /Non-2xx/ { bad = $NF } END { printf "%.0f/s (non-2xx: %d)", r, bad }'
}

# wrk spreads its 50 connections over the URLs of one run when given several instances: one
# wrk per instance, 25 connections each, run side by side.
measure() {  # label port...
  local label=$1
  shift
  local per=$((50 / $#)) port answer url
  for port in "$@"; do
    wrk -t1 -c"$per" -d"${DURATION}s" -s "$WORK/upload.lua" "http://127.0.0.1:$port/api/deep-reports" \
      >"$WORK/up-$port" &
  done
  wait $(jobs -p | grep -vxF "$(printf '%s\n' "${pids[@]}")")
  answer=$(curl -s -H 'Content-Type: application/json' --data-binary "@$WORK/report.json" \
    "http://127.0.0.1:$1/api/deep-reports")
  url=$(sed -E 's/.*"url":"([^"]+)".*/\1/' <<<"$answer")
  for port in "$@"; do
    wrk -t1 -c"$per" -d"${DURATION}s" "http://127.0.0.1:$port$url" >"$WORK/view-$port" &
  done
  wait $(jobs -p | grep -vxF "$(printf '%s\n' "${pids[@]}")")
  local ups=0 views=0
  for port in "$@"; do
    ups=$(awk -v a="$ups" '/Requests\/sec/ { printf "%.0f", a + $2 }' "$WORK/up-$port")
    views=$(awk -v a="$views" '/Requests\/sec/ { printf "%.0f", a + $2 }' "$WORK/view-$port")
    echo "  port $port: uploads $(rate <"$WORK/up-$port"), views $(rate <"$WORK/view-$port")"
  done
  echo "$label: $ups uploads/s, $views views/s"
}

echo "50 clients, ${DURATION} s each, $(stat -c %s "$WORK/report.json")-byte reports, $(nproc) cores"
start_site 18491 "$WORK/site.sqlite"
measure "SQLite, one instance" 18491
stop_sites

start_site 18492 "$PG_URI"
measure "PostgreSQL, one instance" 18492
stop_sites

start_site 18493 "$PG_URI"
start_site 18494 "$PG_URI"
measure "PostgreSQL, two instances" 18493 18494
stop_sites
