#!/usr/bin/env bash
# Side-by-side load test of the agent's HTTP server and Debian's nginx serving the same bytes,
# on loopback only, inside a loopback-only network namespace. The agent keeps 50 idle event
# streams open meanwhile, as 50 open pages would.
#
#   bench/http_bench.sh [BUILD_DIR] [SECONDS]     (default build/release, 10 s per run)
#
# Needs wrk, nginx and curl (apt-get install wrk nginx-light curl); they are benchmark tools
# only and not part of the build. Prints req/s and 99th percentile latency of each run.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build/release}
SECONDS_PER_RUN=${2:-10}
if [[ "${TARVO_BENCH_INSIDE:-}" != 1 ]]; then
  exec env TARVO_BENCH_INSIDE=1 scripts/isolated "$0" "$BUILD" "$SECONDS_PER_RUN"
fi

AGENT="$BUILD/tarvo-deep-scan"
AGENT_ADDR=127.0.0.1:18399
NGINX_ADDR=127.0.0.1:18398
STREAMS=50
WORK=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

"$AGENT" -addr "$AGENT_ADDR" -no-open >"$WORK/agent.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do curl -sf "http://$AGENT_ADDR/healthz" >/dev/null && break; sleep 0.1; done

# nginx serves the agent's own answers from files.
mkdir -p "$WORK/www/api" "$WORK/nginx"
curl -sf "http://$AGENT_ADDR/healthz" >"$WORK/www/healthz"
curl -sf "http://$AGENT_ADDR/api/state" >"$WORK/www/api/state"
cat >"$WORK/nginx/nginx.conf" <<CONF
worker_processes auto;
daemon off;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $WORK/nginx; proxy_temp_path $WORK/nginx;
  fastcgi_temp_path $WORK/nginx; uwsgi_temp_path $WORK/nginx; scgi_temp_path $WORK/nginx;
  server {
    listen $NGINX_ADDR;
    root $WORK/www;
    default_type application/json;
    location / { add_header Cache-Control no-store; }
  }
}
CONF
nginx -c "$WORK/nginx/nginx.conf" &
pids+=($!)
for _ in $(seq 100); do curl -sf "http://$NGINX_ADDR/healthz" >/dev/null && break; sleep 0.1; done

for _ in $(seq $STREAMS); do
  curl -sN "http://$AGENT_ADDR/api/events" >/dev/null &
  pids+=($!)
done
sleep 1

run() {  # name url
  local out rps p99
  out=$(wrk -t2 -c50 -d"${SECONDS_PER_RUN}s" --latency "$2")
  rps=$(awk '/Requests\/sec/ {print $2}' <<<"$out")
  p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
  printf '%-22s %12s req/s   p99 %s\n' "$1" "$rps" "$p99"
}
echo "wrk -t2 -c50 -d${SECONDS_PER_RUN}s on loopback; agent with $STREAMS idle event streams"
run "agent /healthz" "http://$AGENT_ADDR/healthz"
run "nginx /healthz" "http://$NGINX_ADDR/healthz"
run "agent /api/state" "http://$AGENT_ADDR/api/state"
run "nginx /api/state" "http://$NGINX_ADDR/api/state"
