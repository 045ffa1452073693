#!/usr/bin/env bash
# Sixteen people open the page of one maximal report at once (site/test_reports.h: every list
# at its limit, texts the page must escape, just under 4 MiB) while someone uploads a report.
# The first view renders the page; each of the sixteen after it should take under 100 ms, and
# the upload meanwhile under 200 ms. Prints every time, the page size and the site's peak
# memory. On loopback only, inside a loopback-only network namespace; needs curl (7.66 or later,
# for --parallel).
#
#   bench/site_views_bench.sh [BUILD_DIR] [ROUNDS]     (default build/release, 3 rounds)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build/release}
ROUNDS=${2:-3}
if [[ "${TARVO_BENCH_INSIDE:-}" != 1 ]]; then
  exec env TARVO_BENCH_INSIDE=1 scripts/isolated "$0" "$BUILD" "$ROUNDS"
fi

ADDR=127.0.0.1:18482
WORK=$(mktemp -d)
site_pid=""
cleanup() {
  if [[ -n $site_pid ]]; then kill "$site_pid" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

"$BUILD/bench/maximal_report" >"$WORK/report.json"
"$BUILD/tarvo-site" -addr "$ADDR" -db "$WORK/site.sqlite" >"$WORK/site.log" 2>&1 &
site_pid=$!
for _ in $(seq 100); do curl -sf -o /dev/null "http://$ADDR/healthz" && break; sleep 0.1; done

upload() {  # file -> "status seconds body"
  curl -s --max-time 30 -o "$WORK/answer" -w '%{http_code} %{time_total}\n' \
    -H 'Content-Type: application/json' --data-binary "@$1" "http://$ADDR/api/deep-reports"
}
read -r status _ < <(upload "$WORK/report.json")
[[ $status == 201 ]] || { echo "upload refused ($status): $(cat "$WORK/answer")" >&2; exit 1; }
url=$(sed -E 's/.*"url":"([^"]+)".*/\1/' "$WORK/answer")
printf '{"version":1,"id":"small","createdAt":"2026-12-14T15:30:48Z","durationMs":1,' >"$WORK/small.json"
printf '"platform":"Linux amd64","hostname":"h","os":"","admin":false,' >>"$WORK/small.json"
printf '"overall":{"percent":1,"grade":"E","verdict":"v","pass":false},"stages":[],' >>"$WORK/small.json"
printf '"system":{},"findings":[],"samples":[],"environment":{}}' >>"$WORK/small.json"

echo "report $(stat -c %s "$WORK/report.json") bytes at $url"
first=$(curl -s --max-time 60 -o "$WORK/page" -w '%{time_total}' "http://$ADDR$url")
echo "first view (renders): $(awk -v t="$first" 'BEGIN { printf "%.0f ms", t * 1000 }'), page $(stat -c %s "$WORK/page") bytes"

for round in $(seq "$ROUNDS"); do
  # One curl with sixteen connections at once, each view timed on its own: sixteen curl
  # processes would time their own start-up on the two cores as much as the site's answers.
  args=()
  for _ in $(seq 16); do args+=(-o /dev/null "http://$ADDR$url"); done
  curl -s --no-progress-meter --max-time 60 --parallel --parallel-immediate --parallel-max 16 \
    -w '%{http_code} %{time_total}\n' "${args[@]}" >"$WORK/views" &
  upload "$WORK/small.json" >"$WORK/upload" &
  wait $(jobs -p | grep -v "^$site_pid$")
  views=$(awk '{ printf "%.0f ", $2 * 1000 }' "$WORK/views")
  bad=$(awk '$1 != 200' "$WORK/views" | wc -l)
  read -r ustatus utime <"$WORK/upload"
  worst=$(echo "$views" | tr ' ' '\n' | sort -n | tail -n 1)
  echo "round $round: 16 views in ms: $views(slowest $worst; non-200: $bad)" \
    "upload meanwhile: $ustatus in $(awk -v t="$utime" 'BEGIN { printf "%.0f ms", t * 1000 }')"
done
echo "site peak memory: $(awk '/VmHWM/ { printf "%.1f MB", $2 / 1024 }' "/proc/$site_pid/status")"
