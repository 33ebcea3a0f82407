#!/bin/sh
# Media for the fake media source, made with ffmpeg:
#   OUTDIR/hls/master.m3u8                 multivariant playlist over the variants 480, 720, 1080
#   OUTDIR/hls/<480|720|1080>/index.m3u8   VOD playlists of MPEG-TS segments, encrypted AES-128
#   OUTDIR/hls/key.bin                     their key, named in each playlist as URI="../key.bin"
#   OUTDIR/video.mp4                       a progressive MP4
# The pictures are tiny (test pattern and a tone) whatever RESOLUTION claims, to keep files small.
# SECONDS (default 6) is the duration; beyond a minute the frame rate drops to one per second and
# the quality to the lowest, so that 25 minutes take about 15 MB.
# Usage: make-media.sh OUTDIR [SECONDS]. Does nothing when OUTDIR already holds that duration.
set -eu
[ $# -ge 1 ] || { echo "usage: $0 OUTDIR [SECONDS]" >&2; exit 2; }
OUT=${1%/}
DUR=${2:-6}
[ "$(cat "$OUT/ready" 2>/dev/null)" = "$DUR" ] && exit 0

if [ "$DUR" -le 60 ]; then FPS=24; SEG=2; CRF=35; else FPS=1; SEG=10; CRF=45; fi
# Made aside and moved into place in one step, so a concurrent run never sees half of it.
mkdir -p "$(dirname "$OUT")"
WORK=$(mktemp -d "$OUT.new.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

encode() {  # size, output options...
  size=$1; shift
  ffmpeg -hide_banner -loglevel error -y \
    -f lavfi -i "testsrc2=size=$size:rate=$FPS:duration=$DUR" \
    -f lavfi -i "sine=frequency=440:sample_rate=8000:duration=$DUR" \
    -c:v libx264 -preset veryfast -profile:v main -level:v 3.0 -crf $CRF -pix_fmt yuv420p \
    -g $((SEG * FPS)) -keyint_min $((SEG * FPS)) -sc_threshold 0 \
    -c:a aac -b:a 8k -ac 1 "$@"
}

mkdir -p "$WORK/hls"
openssl rand 16 > "$WORK/hls/key.bin"
printf '../key.bin\n%s\n' "$WORK/hls/key.bin" > "$WORK/keyinfo"
printf '#EXTM3U\n#EXT-X-VERSION:3\n' > "$WORK/hls/master.m3u8"
for variant in 480:128x72:854x480 720:192x108:1280x720 1080:256x144:1920x1080; do
  name=${variant%%:*}; rest=${variant#*:}; size=${rest%%:*}; claimed=${rest#*:}
  dir=$WORK/hls/$name
  mkdir -p "$dir"
  encode "$size" -f hls -hls_time $SEG -hls_playlist_type vod -hls_key_info_file "$WORK/keyinfo" \
    -hls_segment_filename "$dir/seg_%03d.ts" "$dir/index.m3u8"
  bytes=$(cat "$dir"/*.ts | wc -c)
  attributes="BANDWIDTH=$((bytes * 8 / DUR + 1)),RESOLUTION=$claimed,CODECS=\"avc1.4d401e,mp4a.40.2\""
  printf '#EXT-X-STREAM-INF:%s\n%s/index.m3u8\n' "$attributes" "$name" >> "$WORK/hls/master.m3u8"
done
encode 256x144 -movflags +faststart "$WORK/video.mp4"
rm "$WORK/keyinfo"
echo "$DUR" > "$WORK/ready"

# Another duration made earlier is replaced; a folder that is not ours is left alone.
[ -f "$OUT/ready" ] && rm -rf "$OUT"
if ! mv -T "$WORK" "$OUT" 2>/dev/null; then
  [ "$(cat "$OUT/ready" 2>/dev/null)" = "$DUR" ] || { echo "$OUT holds other files" >&2; exit 1; }
fi
