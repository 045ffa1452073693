#!/usr/bin/env bash
# The network stage's download and upload rates against curl fetching and posting the same
# URLs of the companion site, on loopback only, inside a loopback-only network namespace.
# Prints the mean rate of each side and the ratios (the stage's goal is at least 0.9 of curl).
#
#   bench/network_bench.sh [BUILD_DIR] [RUNS]     (default build/release, 5 runs)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build/release}
RUNS=${2:-5}
if [[ "${TARVO_BENCH_INSIDE:-}" != 1 ]]; then
  exec env TARVO_BENCH_INSIDE=1 scripts/isolated "$0" "$BUILD" "$RUNS"
fi

WORK=$(mktemp -d)
"$BUILD/tarvo-site" -addr 127.0.0.1:18490 -db "$WORK/site.sqlite" >"$WORK/site.log" 2>&1 &
SITE_PID=$!
trap 'kill $SITE_PID 2>/dev/null; wait 2>/dev/null; rm -rf "$WORK"' EXIT
BASE=http://127.0.0.1:18490
until curl -fs -o /dev/null "$BASE/healthz"; do sleep 0.1; done
head -c 5242880 /dev/urandom >"$WORK/payload"

mean() { awk '{ s += $1; n++ } END { printf "%.1f", s / n }'; }

"$BUILD/bench/network_compare" "$BASE" "$RUNS" >"$WORK/stage.txt"
stage_down=$(awk '$1 == "download" { print $2 }' "$WORK/stage.txt" | mean)
stage_up=$(awk '$1 == "upload" { print $2 }' "$WORK/stage.txt" | mean)

# curl's own figures are bytes per second over the whole transfer, as the stage's timer is.
for _ in $(seq "$RUNS"); do
  curl -fs -o /dev/null -w '%{speed_download}\n' "$BASE/api/speed?bytes=10000000" |
    awk '{ printf "%.1f\n", $1 * 8 / 1e6 }' >>"$WORK/curl_down.txt"
  curl -fs -o /dev/null -H 'Content-Type: application/octet-stream' -H 'Expect:' \
    --data-binary @"$WORK/payload" -w '%{speed_upload}\n' "$BASE/api/speed" |
    awk '{ printf "%.1f\n", $1 * 8 / 1e6 }' >>"$WORK/curl_up.txt"
done
curl_down=$(mean <"$WORK/curl_down.txt")
curl_up=$(mean <"$WORK/curl_up.txt")

echo "download: stage $stage_down Mbps, curl $curl_down Mbps, ratio $(awk -v a="$stage_down" -v b="$curl_down" 'BEGIN { printf "%.2f", a / b }')"
echo "upload:   stage $stage_up Mbps, curl $curl_up Mbps, ratio $(awk -v a="$stage_up" -v b="$curl_up" 'BEGIN { printf "%.2f", a / b }')"
