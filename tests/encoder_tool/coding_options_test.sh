# The coding options reach the stream: --gop, --bframes, --closed-gop,
# --tff/--bff, --threads, --cbr/--vbr/--cq, --maxrate, --vbv-size, --aspect,
# --mpeg1.
. "$(dirname "$0")/tool_test_lib.sh"

y4m src.y4m 720x576 25 yuv420p 13 -field_order tt
types() { ffprobe -v error -show_entries frame=pict_type -of default=nw=1:nk=1 "$1" | tr -d '\n'; }

# GOP length and B pictures, in display order.
while IFS='|' read -r args wanted; do
    run_enc gop --input src.y4m $args g.m2v
    expect_status gop 0
    decodes gop g.m2v
    [ "$(types g.m2v)" = "$wanted" ] || fail "$args: picture types $(types g.m2v), expected $wanted"
done <<'TABLE'
--gop 6 --bframes 0|IPPPPPIPPPPPI
--gop 4 --bframes 1|IBPBIBPBIBPBI
--gop 1 --bframes 0|IIIIIIIIIIIII
TABLE

# Closed GOPs: every GOP header flags closed_gop with --closed-gop; without
# it only the first does.
run_enc closed --input src.y4m --gop 6 --closed-gop c.m2v
[ "$(closed_gop_flags c.m2v)" = 111 ] || fail "--closed-gop: closed_gop flags $(closed_gop_flags c.m2v)"
decodes closed c.m2v
run_enc open --input src.y4m --gop 6 o.m2v
[ "$(closed_gop_flags o.m2v)" = 100 ] || fail "open GOPs: closed_gop flags $(closed_gop_flags o.m2v)"

# Field order.
for case in "--tff tt" "--bff bb"; do
    set -- $case
    run_enc "fields$1" --input src.y4m "$1" fo.m2v
    [ "$(stream_value fo.m2v field_order)" = "$2" ] || fail "$1: field order $(stream_value fo.m2v field_order)"
done

# --threads 1 codes single-threaded: the stream of the profile's MT_OFF; --threads 2 decodes.
printf '[KOLVANE]\nMT_OFF=1\n' > mt_off.ini
KOLVANE_PROFILE=mt_off.ini "$ENC" --input src.y4m st_profile.m2v 2>/dev/null
run_enc threads1 --input src.y4m --threads 1 st.m2v
cmp -s st.m2v st_profile.m2v || fail "--threads 1 is not the single-threaded stream"
run_enc threads2 --input src.y4m --threads 2 t2.m2v
expect_status threads2 0
decodes threads2 t2.m2v

# Rate modes. CBR: the sequence header carries the rate; VBR: the peak
# (--maxrate); --vbv-size in bits, rounded up to 16384-bit units; --cq: a
# low quantiser makes a much larger stream than a high one.
run_enc cbr --input src.y4m --cbr --bitrate 5M cbr.m2v
sequence_header cbr.m2v
[ "$SEQ_BITRATE" = 12500 ] || fail "--cbr --bitrate 5M: sequence header rate $SEQ_BITRATE x 400"
run_enc vbr --input src.y4m --vbr --bitrate 4M --maxrate 7M --vbv-size 1000000 vbr.m2v
expect_status vbr 0
sequence_header vbr.m2v
[ "$SEQ_BITRATE" = 17500 ] || fail "--vbr --maxrate 7M: sequence header rate $SEQ_BITRATE x 400"
[ "$SEQ_VBV" = 62 ] || fail "--vbv-size 1000000: sequence header VBV size $SEQ_VBV x 16384"
decodes vbr vbr.m2v
run_enc cq2 --input src.y4m --cq 2 cq2.m2v
run_enc cq31 --input src.y4m --cq 31 cq31.m2v
expect_status cq31 0
decodes cq2 cq2.m2v
[ "$(stat -c %s cq2.m2v)" -gt $((4 * $(stat -c %s cq31.m2v))) ] ||
    fail "--cq 2 ($(stat -c %s cq2.m2v) bytes) is not far larger than --cq 31 ($(stat -c %s cq31.m2v) bytes)"

# --aspect, MPEG-2 codes and the MPEG-1 pel aspect of 4:3 at 352x288.
run_enc aspect --input src.y4m --aspect 16:9 a.m2v
sequence_header a.m2v
[ "$SEQ_ASPECT" = 3 ] || fail "--aspect 16:9: aspect code $SEQ_ASPECT"
y4m cif.y4m 352x288 25 yuv420p 3
run_enc aspect1 --preset mpeg1 --input cif.y4m --aspect 4:3 a1.m2v
sequence_header a1.m2v
[ "$SEQ_ASPECT" = 8 ] || fail "--aspect 4:3 in MPEG-1 at 352x288: aspect code $SEQ_ASPECT"

# --mpeg1: the MPEG-1 form of the preset.
run_enc mpeg1 --preset mpeg2 --mpeg1 --input cif.y4m m1.m2v
expect_status mpeg1 0
[ "$(stream_value m1.m2v codec_name)" = mpeg1video ] || fail "--mpeg1: codec $(stream_value m1.m2v codec_name)"
decodes mpeg1 m1.m2v
finish
