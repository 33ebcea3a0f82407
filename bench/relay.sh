#!/usr/bin/env bash
# Media relay throughput, side by side on loopback in one run:
#   direct  the HTTPS origin itself (nginx serving files): the physical limit
#   relay   build/mirt-dev's "/media/" links in front of the same origin
#   nginx   nginx as a plain reverse proxy in front of the same origin, for comparison
#   hop     bench/tls_hop.cpp in front of the same origin: a hand-written TLS hop that passes
#           bytes on unread, without HTTP or libcurl: what the relay costs beyond it is its own
# Figures: one 512 MiB stream (MB/s); 1 MiB segments with wrk at 6 and at 64 connections
# (requests/s, p50 and p99 latency); the time to fetch a 20,000-segment playlist (the relay
# rewrites it); the host's memory while 64 streams run; at 6 connections, the processor time
# that the host (or the hop), nginx and wrk each spend per request, which shows where a run's
# time goes (all of them share the machine's cores). Every figure is the median of ROUNDS
# rounds, and each round measures the sides one after the other, so that the ratios
# compare like with like on a noisy machine.
#
# Usage: bench/relay.sh [ROUNDS]   (default 5; needs nginx, wrk, curl, openssl, python3, g++)
# Environment: BUILD (default build), SECONDS_PER_WRK (default 8), ORIGIN_HTTP2 (1 to let the
# origin speak HTTP/2, which the direct side then uses; the relay keeps to HTTP/1.1, and the
# script checks that; default 0, HTTP/1.1 only), KEEP (1 keeps the work folder).
set -euo pipefail
cd "$(dirname "$0")/.."
ROUNDS=${1:-5}
BUILD=${BUILD:-build}
WRK_SECONDS=${SECONDS_PER_WRK:-8}
HOST_BIN=$BUILD/mirt-dev
[ -x "$HOST_BIN" ] || { echo "no $HOST_BIN: build first" >&2; exit 2; }
for tool in nginx wrk curl openssl python3 g++; do
  command -v "$tool" >/dev/null || [ -x "/usr/sbin/$tool" ] || { echo "needs $tool" >&2; exit 2; }
done
NGINX=$(command -v nginx || echo /usr/sbin/nginx)

WORK=$(mktemp -d /tmp/relay-bench.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  [ -f "$WORK/nginx.pid" ] && kill "$(cat "$WORK/nginx.pid")" 2>/dev/null || true
  wait 2>/dev/null || true
  [ "${KEEP:-0}" = 1 ] || rm -rf "$WORK"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
ORIGIN_PORT=$(free_port); PROXY_PORT=$(free_port); HOST_PORT=$(free_port); HOP_PORT=$(free_port)
ORIGIN=https://127.0.0.1:$ORIGIN_PORT
PROXY=http://127.0.0.1:$PROXY_PORT
HOST=http://127.0.0.1:$HOST_PORT
HOP=http://127.0.0.1:$HOP_PORT

# A test CA and a certificate for 127.0.0.1 signed by it.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=bench-ca -keyout "$WORK/ca.key" \
  -out "$WORK/ca.pem" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout "$WORK/origin.key" \
  -out "$WORK/origin.csr" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\n' > "$WORK/san.ext"
openssl x509 -req -in "$WORK/origin.csr" -CA "$WORK/ca.pem" -CAkey "$WORK/ca.key" -CAcreateserial \
  -days 2 -extfile "$WORK/san.ext" -out "$WORK/origin.pem" 2>/dev/null

# The origin's files: a long video, a segment, a long playlist, and a release whose stream
# links name them, so the host hands out media links through its own "/api/release".
mkdir -p "$WORK/www/api/v1/anime/releases" "$WORK/tmp"
head -c 512M /dev/urandom > "$WORK/www/big.bin"
head -c 1M /dev/urandom > "$WORK/www/seg.ts"
python3 - "$WORK/www/list.m3u8" <<'EOF'
import sys
with open(sys.argv[1], "w") as f:
    f.write("#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:6\n")
    f.write('#EXT-X-KEY:METHOD=AES-128,URI="key.bin"\n')
    for i in range(20000):
        f.write(f"#EXTINF:6.0,\nseg-{i:05}.ts\n")
    f.write("#EXT-X-ENDLIST\n")
EOF
cat > "$WORK/www/api/v1/anime/releases/1" <<EOF
{"id": 1, "episodes": [{"ordinal": 1, "hls_480": "$ORIGIN/big.bin", "hls_720": "$ORIGIN/seg.ts",
 "hls_1080": "$ORIGIN/list.m3u8"}]}
EOF

http2=""; [ "${ORIGIN_HTTP2:-0}" = 1 ] && http2=" http2"
cat > "$WORK/nginx.conf" <<EOF
worker_processes 2;
pid $WORK/nginx.pid;
error_log $WORK/nginx-error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $WORK/tmp/body; proxy_temp_path $WORK/tmp/proxy;
  fastcgi_temp_path $WORK/tmp/fcgi; uwsgi_temp_path $WORK/tmp/uwsgi; scgi_temp_path $WORK/tmp/scgi;
  types { application/vnd.apple.mpegurl m3u8; video/mp2t ts; }
  default_type application/octet-stream;
  sendfile on;
  keepalive_requests 100000;
  # One probe request, marked by its range, logs the protocol and cipher that reached the origin.
  log_format protocol '\$server_protocol \$ssl_cipher';
  map \$http_range \$protocolProbe { "bytes=0-1" 1; default 0; }
  server {
    listen 127.0.0.1:$ORIGIN_PORT ssl$http2;
    access_log $WORK/protocols.log protocol if=\$protocolProbe;
    # Sources speak TLS 1.3 today; this nginx would stop at 1.2 unless told.
    ssl_protocols TLSv1.2 TLSv1.3;
    ssl_certificate $WORK/origin.pem;
    ssl_certificate_key $WORK/origin.key;
    root $WORK/www;
    location /api/ { default_type application/json; }
  }
  upstream origin { server 127.0.0.1:$ORIGIN_PORT; keepalive 128; }
  server {
    listen 127.0.0.1:$PROXY_PORT;
    location / {
      proxy_pass https://origin;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_ssl_trusted_certificate $WORK/ca.pem;
      proxy_ssl_verify on;
      proxy_ssl_name 127.0.0.1;
      proxy_ssl_session_reuse on;
      proxy_max_temp_file_size 0;
    }
  }
}
EOF
# nginx runs unprivileged: as root, this script hands it the work folder and drops to nobody.
as_nobody=()
if [ "$(id -u)" = 0 ]; then
  chown -R nobody "$WORK"
  as_nobody=(setpriv --reuid=nobody --regid="$(id -gn nobody)" --clear-groups)
fi
"${as_nobody[@]}" "$NGINX" -c "$WORK/nginx.conf" -e "$WORK/nginx-error.log"

cat > "$WORK/settings.json" <<EOF
{"listen": "127.0.0.1:$HOST_PORT", "releaseMirrors": ["$ORIGIN"], "vostApiRoot": "$ORIGIN",
 "studioApiRoot": "$ORIGIN", "studioReferer": "$ORIGIN/", "caFile": "$WORK/ca.pem", "launch": false}
EOF
"$HOST_BIN" "$WORK/settings.json" & host_pid=$!
pids+=("$host_pid")
g++ -std=c++20 -O2 -o "$WORK/tls_hop" bench/tls_hop.cpp -lssl -lcrypto
"$WORK/tls_hop" "$HOP_PORT" "$ORIGIN_PORT" "$WORK/ca.pem" & hop_pid=$!
pids+=("$hop_pid")
for _ in $(seq 100); do curl -sf "$HOST/alive" >/dev/null 2>&1 && break; sleep 0.05; done
for _ in $(seq 100); do curl -sf --cacert "$WORK/ca.pem" "$ORIGIN/seg.ts" -o /dev/null && break; sleep 0.05; done

# Media links, from the host's own answer for the release.
read -r BIG SEG LIST < <(curl -sf "$HOST/api/release?id=1" | python3 -c '
import json, sys
e = json.load(sys.stdin)["episodes"][0]
print(e["hls_480"], e["hls_720"], e["hls_1080"])')
[ -n "$LIST" ] || { echo "the host handed out no media links" >&2; exit 1; }
# The relayed playlist must really be rewritten.
rewritten=$(curl -sf "$HOST$LIST")
grep -q '^/media/' <<<"$rewritten" || { echo "the playlist was not rewritten" >&2; exit 1; }
# The relay speaks HTTP/1.1 to the origin, also where the origin offers HTTP/2.
curl -sf -H 'Range: bytes=0-1' -o /dev/null "$HOST$SEG"
read -r protocol cipher < <(tail -n 1 "$WORK/protocols.log" 2>/dev/null) || true
[ "$protocol" = HTTP/1.1 ] || { echo "the relay reached the origin over '$protocol'" >&2; exit 1; }
echo "the relay reaches the origin over $protocol with $cipher" >&2

url() {  # side, path at the origin, media link
  case $1 in
    direct) echo "$ORIGIN$2";; relay) echo "$HOST$3";; nginx) echo "$PROXY$2";; hop) echo "$HOP$2";;
  esac
}
CURL=(curl -sf --cacert "$WORK/ca.pem" -o /dev/null)
SIDES=(direct relay nginx hop)
RESULTS=$WORK/results.txt
: > "$RESULTS"
note() { echo "$1 $2 $3" >> "$RESULTS"; }  # metric side value

# Latency figures of wrk in milliseconds.
ms() { awk -v v="$1" 'BEGIN { n = v + 0; u = v; sub(/^[0-9.]+/, "", u);
  if (u == "us") n /= 1000; else if (u == "s") n *= 1000; else if (u == "m") n *= 60000; print n }'; }

# Processor time, in clock ticks, that the processes given have used so far.
ticks() { local t=0 p; for p in "$@"; do t=$((t + $(awk '{ print $14 + $15 }' "/proc/$p/stat"))); done; echo "$t"; }
TICK_MS=$(awk -v hz="$(getconf CLK_TCK)" 'BEGIN { print 1000 / hz }')
mapfile -t NGINX_WORKERS < <(pgrep -P "$(cat "$WORK/nginx.pid")")
# wrk under python, which prints the processor seconds wrk used on the last line.
timed_wrk() {
  python3 -c 'import resource, subprocess, sys
subprocess.run(sys.argv[1:], check=True)
r = resource.getrusage(resource.RUSAGE_CHILDREN)
print(r.ru_utime + r.ru_stime)' wrk "$@"
}

wrk_run() {  # metric-prefix side connections url
  local host0 nginx0 out
  host0=$(ticks "$host_pid" "$hop_pid"); nginx0=$(ticks "${NGINX_WORKERS[@]}")
  out=$(timed_wrk -t2 -c"$3" -d"${WRK_SECONDS}s" --latency "$4")
  local host=$(( $(ticks "$host_pid" "$hop_pid") - host0 )) nginx=$(( $(ticks "${NGINX_WORKERS[@]}") - nginx0 ))
  local requests; requests=$(awk '/requests in/ { print $1 }' <<<"$out")
  # Processor time per request of each party: where the time of a run goes.
  if [ "$1" = c6 ] && [ "${requests:-0}" -gt 0 ]; then
    note c6_cpu_host "$2" "$(awk -v t="$host" -v ms="$TICK_MS" -v n="$requests" 'BEGIN { print t * ms / n }')"
    note c6_cpu_nginx "$2" "$(awk -v t="$nginx" -v ms="$TICK_MS" -v n="$requests" 'BEGIN { print t * ms / n }')"
    note c6_cpu_wrk "$2" "$(awk -v s="$(tail -n 1 <<<"$out")" -v n="$requests" 'BEGIN { print s * 1000 / n }')"
  fi
  note "$1_rps" "$2" "$(awk '/^Requests\/sec:/ { print $2 }' <<<"$out")"
  note "$1_p50" "$2" "$(ms "$(awk '$1 == "50%" { print $2 }' <<<"$out")")"
  note "$1_p99" "$2" "$(ms "$(awk '$1 == "99%" { print $2 }' <<<"$out")")"
  local errors; errors=$(awk '/Non-2xx|Socket errors/' <<<"$out")
  [ -z "$errors" ] || echo "  $2 at $3 connections: $errors" >&2
}

for round in $(seq "$ROUNDS"); do
  echo "round $round of $ROUNDS" >&2
  for side in "${SIDES[@]}"; do
    speed=$("${CURL[@]}" -w '%{speed_download}' "$(url "$side" /big.bin "$BIG")")
    note stream_MBps "$side" "$(awk -v b="$speed" 'BEGIN { print b / 1e6 }')"
  done
  for side in "${SIDES[@]}"; do wrk_run c6 "$side" 6 "$(url "$side" /seg.ts "$SEG")"; done
  for side in "${SIDES[@]}"; do wrk_run c64 "$side" 64 "$(url "$side" /seg.ts "$SEG")"; done
  for side in "${SIDES[@]}"; do
    t=$("${CURL[@]}" -w '%{time_total}' "$(url "$side" /list.m3u8 "$LIST")")
    note playlist_ms "$side" "$(awk -v t="$t" 'BEGIN { print t * 1000 }')"
  done
done

# The host's memory while 64 streams of the long video run, each held to 4 MB/s so that all
# of them are in the middle of their body when the memory is read.
rss() { awk '/^VmRSS:/ { print $2 / 1024 }' "/proc/$host_pid/status"; }
note idle_rss_MiB relay "$(rss)"
streams=()
for _ in $(seq 64); do
  curl -s -o /dev/null --limit-rate 4M -w '%{http_code} %{exitcode} %{errormsg}\n' "$HOST$BIG" \
    >> "$WORK/streams.txt" & streams+=($!)
done
peak=0
for _ in $(seq 20); do
  sleep 0.5
  now=$(rss); peak=$(awk -v a="$now" -v b="$peak" 'BEGIN { print (a > b) ? a : b }')
done
running=0
for pid in "${streams[@]}"; do kill -0 "$pid" 2>/dev/null && running=$((running + 1)); done
note streams64_rss_MiB relay "$peak"
note streams64_running relay "$running"
[ -s "$WORK/streams.txt" ] && { echo "streams that ended early:" >&2; sort "$WORK/streams.txt" | uniq -c >&2; }
for pid in "${streams[@]}"; do kill "$pid" 2>/dev/null || true; done
for pid in "${streams[@]}"; do wait "$pid" 2>/dev/null || true; done

python3 - "$RESULTS" "$ROUNDS" <<'EOF'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    metric, side, value = line.split()
    rows.setdefault(metric, {}).setdefault(side, []).append(float(value))
names = {
    "stream_MBps": "one 512 MiB stream, MB/s",
    "c6_rps": "1 MiB segments, 6 connections, requests/s",
    "c6_p50": "  p50 latency, ms", "c6_p99": "  p99 latency, ms",
    "c6_cpu_host": "  processor ms per request: host (hop)",
    "c6_cpu_nginx": "  processor ms per request: nginx (origin, proxy)",
    "c6_cpu_wrk": "  processor ms per request: wrk",
    "c64_rps": "1 MiB segments, 64 connections, requests/s",
    "c64_p50": "  p50 latency, ms", "c64_p99": "  p99 latency, ms",
    "playlist_ms": "20,000-segment playlist, ms (relay: rewritten)",
    "idle_rss_MiB": "host RSS before the streams, MiB",
    "streams64_rss_MiB": "host RSS, peak while 64 streams run, MiB",
    "streams64_running": "streams still running when measured",
}
print(f"medians of {sys.argv[2]} rounds")
columns = ["direct", "relay", "nginx", "hop"]
print(f"{'figure':50} " + " ".join(f"{s:>8}" for s in columns) + " " +
      " ".join(f"{s + '/direct':>13}" for s in columns[1:]))
for metric, label in names.items():
    sides = rows.get(metric, {})
    med = {s: statistics.median(v) for s, v in sides.items()}
    digits = 2 if "_cpu_" in metric else 1
    cell = lambda s: f"{med[s]:8.{digits}f}" if s in med else f"{'':8}"
    ratio = lambda s: f"{med[s] / med['direct']:13.2f}" if s in med and med.get("direct") else f"{'':13}"
    print(f"{label:50} " + " ".join(cell(s) for s in columns) + " " + " ".join(ratio(s) for s in columns[1:]))
spread = rows.get("stream_MBps", {})
for side, values in spread.items():
    print(f"  stream runs {side}: " + ", ".join(f"{v:.0f}" for v in values))
EOF
