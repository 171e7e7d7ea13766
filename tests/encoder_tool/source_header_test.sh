# The YUV4MPEG2 header into the settings: frame rate, scan and field order,
# sample aspect; sources a preset cannot carry; colour spaces and sizes; odd
# raw I420 sizes; pipes.
. "$(dirname "$0")/tool_test_lib.sh"

# Scan and field order: Ip, It, Ib code three different streams, each flagged
# as its source is.
y4m pal.y4m 720x576 25 yuv420p 6
for case in "p progressive" "t tt" "b bb"; do
    set -- $case
    sed "1s/ Ip / I$1 /" pal.y4m > "i$1.y4m"
    run_enc "scan-$1" --input "i$1.y4m" "i$1.m2v"
    expect_status "scan-$1" 0
    decodes "scan-$1" "i$1.m2v"
    [ "$(stream_value "i$1.m2v" field_order)" = "$2" ] ||
        fail "scan-$1: field order $(stream_value "i$1.m2v" field_order), expected $2"
done
[ "$(md5sum < ip.m2v)" != "$(md5sum < it.m2v)" ] && [ "$(md5sum < it.m2v)" != "$(md5sum < ib.m2v)" ] ||
    fail "scan: Ip, It and Ib give identical streams"
# --tff/--bff override the header.
run_enc scan-override --input ip.y4m --bff ob.m2v
[ "$(stream_value ob.m2v field_order)" = bb ] || fail "scan-override: --bff on an Ip source is not bottom field first"

# Frame rate: an NTSC source into the PAL form of dvd is refused, naming
# --ntsc; with --ntsc it is coded at its own size and rate; --convert codes it
# at the preset's.
y4m ntsc.y4m 720x480 30000/1001 yuv420p 4 -field_order tt
run_enc ntsc-into-pal --input ntsc.y4m pal.m2v
expect_status ntsc-into-pal 1
expect_message ntsc-into-pal "^error: .*720x480 at 29.97.*--ntsc"
[ ! -e pal.m2v ] || fail "ntsc-into-pal: an output was written"
run_enc ntsc --ntsc --input ntsc.y4m ntsc.m2v
expect_status ntsc 0
sequence_header ntsc.m2v
[ "$SEQ_W"x"$SEQ_H" = 720x480 ] && [ "$SEQ_RATE" = 4 ] || fail "ntsc: coded ${SEQ_W}x$SEQ_H rate code $SEQ_RATE"
run_enc ntsc-convert --convert --input ntsc.y4m conv.m2v
expect_status ntsc-convert 0
expect_message ntsc-convert "^warning: .*--convert"
sequence_header conv.m2v
[ "$SEQ_H" = 576 ] && [ "$SEQ_RATE" = 3 ] || fail "ntsc-convert: coded height $SEQ_H rate code $SEQ_RATE"
# A rate the preset's own rules take (DVD at 352x288 and 25 pictures/s) is
# taken; a rate with no MPEG code is refused.
y4m cif.y4m 352x288 25 yuv420p 3
run_enc dvd-cif --input cif.y4m cif.m2v
expect_status dvd-cif 0
sequence_header cif.m2v
[ "$SEQ_W"x"$SEQ_H" = 352x288 ] || fail "dvd-cif: coded ${SEQ_W}x$SEQ_H"
y4m r15.y4m 352x288 15 yuv420p 3
run_enc rate-15 --preset mpeg2 --input r15.y4m r15.m2v
expect_status rate-15 1
expect_message rate-15 "^error: .*frame rate 15:1 has no MPEG code"
# Generic presets take any rate their level allows.
y4m r24.y4m 352x288 24 yuv420p 3
run_enc rate-24 --preset mpeg2 --input r24.y4m r24.m2v
sequence_header r24.m2v
[ "$STATUS" = 0 ] && [ "$SEQ_RATE" = 2 ] || fail "rate-24: status $STATUS, rate code $SEQ_RATE"

# Sample aspect: 16:15 at 720x576 is 4:3, 64:45 is 16:9; 1:1 on a generic
# MPEG-2 preset is square pels; 1:1 at 720x576 cannot be carried by dvd: a
# warning and the preset's 4:3.
for case in "16:15 dvd 2" "64:45 dvd 3" "1:1 mpeg2 1" "1:1 dvd 2"; do
    set -- $case
    sed "1s/ A1:1 / A$1 /" pal.y4m > a.y4m
    run_enc "aspect-$1-$2" --preset "$2" --input a.y4m a.m2v
    expect_status "aspect-$1-$2" 0
    sequence_header a.m2v
    [ "$SEQ_ASPECT" = "$3" ] || fail "aspect-$1-$2: aspect code $SEQ_ASPECT, expected $3"
done
expect_message "aspect-1:1-dvd" "^warning: .*cannot carry .*sample aspect 1:1"

# 4:2:2 sources: coded as 4:2:2 by the D10 presets, close to the source;
# into a 4:2:0 preset as 4:2:0.
y4m s422.y4m 720x608 25 yuv422p 3 -field_order tt
run_enc d10-422 --preset d10-50 --input s422.y4m d10.m2v
expect_status d10-422 0
decodes d10-422 d10.m2v
[ "$(stream_value d10.m2v pix_fmt)" = yuv422p ] || fail "d10-422: coded as $(stream_value d10.m2v pix_fmt)"
psnr=$(ffmpeg -nostdin -i s422.y4m -i d10.m2v -lavfi "[0]setpts=N/25/TB[a];[1]setpts=N/25/TB[b];[a][b]psnr" \
    -f null - 2>&1 | sed -n 's/.*PSNR.* average:\([0-9.]*\).*/\1/p')
[ "${psnr%%.*}" -ge 40 ] 2>/dev/null || fail "d10-422: PSNR '$psnr' against the 4:2:2 source"
y4m s422s.y4m 720x576 25 yuv422p 3 -field_order tt
run_enc dvd-422 --input s422s.y4m dvd422.m2v
expect_status dvd-422 0
[ "$(stream_value dvd422.m2v pix_fmt)" = yuv420p ] || fail "dvd-422: coded as $(stream_value dvd422.m2v pix_fmt)"

# Colour spaces the library cannot take, and sizes it cannot code, are refused.
for case in "yuv420p10le C420p10" "yuv444p C444" "gray Cmono"; do
    set -- $case
    y4m "$1.y4m" 352x288 25 "$1" 2
    run_enc "colour-$2" --preset mpeg2 --input "$1.y4m" c.m2v
    expect_status "colour-$2" 1
    expect_message "colour-$2" "^error: .*colour space $2 is not read"
done
for header in "W100000 H100000" "W99999999999 H16" "W8 H8" "W720"; do
    printf 'YUV4MPEG2 %s F25:1 Ip C420jpeg\nFRAME\n' "$header" > bad.y4m
    run_enc "size-$header" --preset mpeg2 --input bad.y4m s.m2v
    expect_status "size-$header" 1
    expect_message "size-$header" "^error: YUV4MPEG2"
done

# Raw I420 of odd height as ffmpeg writes it (chroma of ceil(h/2) rows): no
# drift, every picture close to its source.
ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=352x288:rate=25 -vf scale=352:287 -frames:v 6 \
    -pix_fmt yuv420p -f rawvideo odd.yuv
run_enc odd-raw --preset mpeg2 --size 352x287 --input odd.yuv odd.m2v
expect_status odd-raw 0
[ "$(picture_count odd.m2v)" = 6 ] || fail "odd-raw: $(picture_count odd.m2v) pictures, expected 6"
worst=$(ffmpeg -nostdin -f rawvideo -s 352x287 -pix_fmt yuv420p -i odd.yuv -i odd.m2v \
    -lavfi "[0]setpts=N/25/TB[a];[1]setpts=N/25/TB[b];[a][b]psnr" -f null - 2>&1 | sed -n 's/.*PSNR.* min:\([0-9.]*\).*/\1/p')
[ "${worst%%.*}" -ge 35 ] 2>/dev/null || fail "odd-raw: worst picture PSNR '$worst'"

# Pipes: input from standard input, stream to standard output.
"$ENC" --preset mpeg2 --input - - < cif.y4m > piped.m2v 2>pipe.err
STATUS=$?
expect_status pipe 0
[ "$(picture_count piped.m2v)" = 3 ] || fail "pipe: $(picture_count piped.m2v) pictures on standard output"
decodes pipe piped.m2v
finish
