#!/usr/bin/env bash
# Prints the md5 of a fixed set of streams made with the example host: syntaxes,
# effort levels, processor modes and thread counts. Run it before and after a
# change that must keep the streams; the two listings must be identical.
#
#   bench/streams/stream_md5.sh BUILD_DIR [OUT_DIR]
set -euo pipefail
build=${1:?usage: stream_md5.sh BUILD_DIR [OUT_DIR]}
out=${2:-$(mktemp -d)}
enc="$build/tools/kolvane_encode"
[ -x "$enc" ] || { echo "no $enc" >&2; exit 2; }
mkdir -p "$out"

sd="$out/sd.y4m"; hd="$out/hd.y4m"; cif="$out/cif.y4m"
[ -s "$sd" ] || ffmpeg -loglevel error -y -f lavfi -i "testsrc2=size=720x576:rate=25,noise=alls=12:allf=t,format=yuv420p" \
    -frames:v 30 -f yuv4mpegpipe "$sd"
[ -s "$hd" ] || ffmpeg -loglevel error -y -f lavfi -i "mandelbrot=size=1920x1080:rate=25,noise=alls=8:allf=t,format=yuv420p" \
    -frames:v 12 -f yuv4mpegpipe "$hd"
[ -s "$cif" ] || ffmpeg -loglevel error -y -f lavfi -i "testsrc=size=352x288:rate=25,format=yuv420p" \
    -frames:v 30 -f yuv4mpegpipe "$cif"

run() {  # name profile-text args...
    local name=$1 prof=$2; shift 2
    printf '[KOLVANE]\n%b' "$prof" > "$out/$name.ini"
    KOLVANE_PROFILE="$out/$name.ini" "$enc" "$@" "$out/$name.m2v" >/dev/null 2>&1 || echo "FAILED $name" >&2
    (cd "$out" && md5sum "$name.m2v")
}

for level in $(seq 0 31); do
    run "dvd-l$level-mt" "" --preset dvd --level "$level" --input "$sd"
done
for level in 0 8 16 31; do
    run "dvd-l$level-st" "MT_OFF=1\n" --preset dvd --level "$level" --input "$sd"
    run "dvd-l$level-none" "CPUFeatures=none\nMT_OFF=1\n" --preset dvd --level "$level" --input "$sd"
    run "dvd-l$level-sse2" "CPUFeatures=sse2\nMT_OFF=1\n" --preset dvd --level "$level" --input "$sd"
    run "dvd-l$level-avx2" "CPUFeatures=sse2,avx2\nMT_OFF=1\n" --preset dvd --level "$level" --input "$sd"
    run "vcd-l$level" "" --preset vcd --level "$level" --input "$cif"
    run "atsc-l$level-mt" "" --preset atsc --level "$level" --input "$hd"
done
# level 17 runs the second search family (its multithreaded row is in the loop above)
run "dvd-l17-st" "MT_OFF=1\n" --preset dvd --level 17 --input "$sd"
run "dvd-l17-none" "CPUFeatures=none\nMT_OFF=1\n" --preset dvd --level 17 --input "$sd"
run "vcd-l17" "" --preset vcd --level 17 --input "$cif"
run "atsc-l16-st" "MT_OFF=1\n" --preset atsc --level 16 --input "$hd"
run "svcd-l16" "" --preset svcd --level 16
run "d10-50" "" --preset d10-50 --convert --tff --input "$sd"  # 576 lines centred in 608, coded interlaced
run "mpeg1-l16" "" --preset mpeg1 --level 16 --input "$cif"
run "dvd-pattern" "" --preset dvd --frames 24
