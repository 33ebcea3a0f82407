#!/usr/bin/env bash
# The host's spine under load: "/alive" requests per second with keep-alive at 6 and 64
# connections (wrk), the resident memory idle and under that load, and the time from process
# start to the first "/alive" answer. Run from the repository root after building.
#
#     bench/host.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}
dev=build/mirt-dev
tmp=$(mktemp -d)
host=
trap '[ -n "$host" ] && kill $host 2>/dev/null; rm -rf "$tmp"' EXIT

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
printf '{"listen":"127.0.0.1:%s"}' "$port" > "$tmp/settings.json"
url="http://127.0.0.1:$port/alive"

# Start-up: from exec to the first answer, over ten starts.
for i in $(seq 10); do
  start=$(date +%s%N)
  $dev "$tmp/settings.json" & host=$!
  until curl -sf -o /dev/null "$url"; do :; done
  end=$(date +%s%N)
  echo $(( (end - start) / 1000 ))
  kill $host; wait $host 2>/dev/null || true
done | sort -n | awk '{ v[NR]=$1/1000 } END { printf "start to first /alive: median %.2f ms (min %.2f, max %.2f, %d runs)\n", v[int((NR+1)/2)], v[1], v[NR], NR }'

$dev "$tmp/settings.json" & host=$!
until curl -sf -o /dev/null "$url"; do sleep 0.01; done
rss() { awk '/VmRSS/ { print $2 " kB" }' /proc/$host/status; }
echo "resident memory idle: $(rss)"
for c in 6 64; do
  wrk -t2 -c$c -d${seconds}s --latency "$url" > "$tmp/wrk" &
  sleep $((seconds / 2)); load_rss=$(rss); wait $!
  rps=$(awk '/Requests\/sec/ { print $2 }' "$tmp/wrk")
  p50=$(awk '$1 == "50%" { print $2 }' "$tmp/wrk"); p99=$(awk '$1 == "99%" { print $2 }' "$tmp/wrk")
  echo "$c connections: $rps requests/s, p50 $p50, p99 $p99, resident memory under load $load_rss"
done
