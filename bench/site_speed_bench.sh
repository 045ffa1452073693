#!/usr/bin/env bash
# The companion site's speed download against Debian's nginx sending a file of the same size,
# on loopback only, inside a loopback-only network namespace. Each side is fetched RUNS times
# with curl into /dev/null; prints every rate, the means and their ratio (the site's goal is at
# least 0.8 of nginx), and the site's peak memory, which must stay far below the 100 MB sent.
#
#   bench/site_speed_bench.sh [BUILD_DIR] [RUNS]     (default build/release, 5 runs)
#
# Installs nginx-light with apt-get when nginx is missing (a benchmark tool, not part of the
# build); needs curl.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build/release}
RUNS=${2:-5}
BYTES=100000000
if [[ "${TARVO_BENCH_INSIDE:-}" != 1 ]]; then
  if ! command -v nginx >/dev/null && [[ ! -x /usr/sbin/nginx ]]; then
    SUDO=""
    if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends \
      nginx-light </dev/null
  fi
  exec env TARVO_BENCH_INSIDE=1 scripts/isolated "$0" "$BUILD" "$RUNS"
fi
export PATH="$PATH:/usr/sbin"

SITE="$BUILD/tarvo-site"
SITE_ADDR=127.0.0.1:18480
NGINX_ADDR=127.0.0.1:18481
WORK=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

"$SITE" -addr "$SITE_ADDR" -db "$WORK/site.sqlite" >"$WORK/site.log" 2>&1 &
site_pid=$!
pids+=("$site_pid")

mkdir -p "$WORK/www/api" "$WORK/nginx"
head -c "$BYTES" /dev/urandom >"$WORK/www/api/speed"
# nginx started by root serves as an unprivileged user, which must reach the file.
chmod a+x "$WORK" && chmod -R a+rX "$WORK/www"
cat >"$WORK/nginx/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/error.log;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  client_body_temp_path $WORK/nginx; proxy_temp_path $WORK/nginx;
  fastcgi_temp_path $WORK/nginx; uwsgi_temp_path $WORK/nginx; scgi_temp_path $WORK/nginx;
  server {
    listen $NGINX_ADDR;
    root $WORK/www;
    default_type application/octet-stream;
  }
}
CONF
nginx -c "$WORK/nginx/nginx.conf" &
pids+=($!)

for url in "http://$SITE_ADDR/healthz" "http://$NGINX_ADDR/api/speed"; do
  for _ in $(seq 100); do curl -sf -o /dev/null -r 0-0 "$url" && break; sleep 0.1; done
done
cat "$WORK/www/api/speed" >/dev/null  # nginx sends from the page cache, as the site from memory

# Prints the mean rate in MB/s (10^6 bytes) of RUNS fetches; each must bring every byte.
fetch() {  # name url
  local rates=() out size speed sum=0
  for _ in $(seq "$RUNS"); do
    out=$(curl -s --max-time 60 -o /dev/null -w '%{size_download} %{speed_download}' "$2")
    read -r size speed <<<"$out"
    if [[ $size != "$BYTES" ]]; then
      echo "$1: got $size bytes instead of $BYTES" >&2
      exit 1
    fi
    rates+=("$(awk -v s="$speed" 'BEGIN { printf "%.0f", s / 1e6 }')")
    sum=$(awk -v a="$sum" -v s="$speed" 'BEGIN { print a + s / 1e6 }')
  done
  printf '%-7s %s MB/s   (runs: %s)\n' "$1" "$(awk -v s="$sum" -v n="$RUNS" \
    'BEGIN { printf "%.0f", s / n }')" "${rates[*]}" >&2
  awk -v s="$sum" -v n="$RUNS" 'BEGIN { print s / n }'
}

echo "GET of $BYTES bytes on loopback, curl -o /dev/null, $RUNS runs each"
site_rate=$(fetch "site" "http://$SITE_ADDR/api/speed?bytes=$BYTES")
nginx_rate=$(fetch "nginx" "http://$NGINX_ADDR/api/speed")
awk -v a="$site_rate" -v b="$nginx_rate" 'BEGIN { printf "ratio   %.2f (site / nginx; goal >= 0.8)\n", a / b }'
echo "site peak memory: $(awk '/VmHWM/ { printf "%.1f MB", $2 / 1024 }' "/proc/$site_pid/status")"
