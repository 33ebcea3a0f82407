#!/usr/bin/env bash
# One "/api/catalog" answer through the host from a local fake source: the page's connection
# kept alive (so the host's connection to the source is reused too), and a fresh connection
# for every answer (a new source connection and TLS handshake each time).
#
#     bench/gateway.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}
tmp=$(mktemp -d)
fakes= host=
trap '[ -n "$host" ] && kill $host; [ -n "$fakes" ] && kill $fakes; rm -rf "$tmp"' EXIT

mkfifo "$tmp/in"
node tests/fakes/serve.mjs "$tmp/fakes" --samples < "$tmp/in" > "$tmp/fakes.json" & fakes=$!
exec 3> "$tmp/in"
until [ -s "$tmp/fakes.json" ]; do sleep 0.05; done
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
python3 - "$tmp/fakes.json" "$port" > "$tmp/settings.json" <<'PY'
import json, sys
f = json.load(open(sys.argv[1])); o = f["origins"]
print(json.dumps({"listen": f"127.0.0.1:{sys.argv[2]}", "releaseMirrors": [o["mirror1"], o["mirror2"]],
                  "vostApiRoot": o["vost"], "studioApiRoot": o["studio"],
                  "studioReferer": "https://studio.example/", "caFile": f["caFile"]}))
PY
build/mirt-dev "$tmp/settings.json" & host=$!
url="http://127.0.0.1:$port/api/catalog?page=1&f%5Bsearch%5D=&f%5Bgenres%5D="
until curl -sf -o /dev/null "$url"; do sleep 0.05; done

echo "kept alive (wrk, 1 connection, ${seconds}s):"
wrk -t1 -c1 -d${seconds}s --latency "$url" | awk '/Requests\/sec|50%|99%/'
echo "fresh connection per answer (curl, 50 answers):"
for i in $(seq 50); do curl -s -o /dev/null -w '%{time_total}\n' "$url"; done | sort -n |
  awk '{ v[NR]=$1*1000 } END { printf "  median %.2f ms, min %.2f ms, max %.2f ms\n", v[int((NR+1)/2)], v[1], v[NR] }'
