# The command line: values checked with their ranges and k/M suffixes, the
# bad option named; --frames on file input; --help and --version on standard
# output; -y/-n; the progress line; --psnr; labelled messages.
. "$(dirname "$0")/tool_test_lib.sh"

# Bad values and options: status 2, a message naming the option and what it takes.
while IFS='|' read -r args pattern; do
    name="bad ${args}"
    run_enc "bad" $args out.m2v
    expect_status "bad" 2
    grep -Eq -- "^error: .*$pattern" bad.err || { fail "$name: no message matching '$pattern'"; cat bad.err; }
done <<'TABLE'
--bitrate 6X|--bitrate 6X: expected a rate in bit/s from 192k to 300M
--bitrate 0|--bitrate 0: expected a rate
--bitrate -5M|--bitrate -5M: expected a rate
--bitrate 400M|--bitrate 400M: expected
--level 99|--level 99: expected an effort level from 0 to 31
--level abc|--level abc: expected an effort level from 0 to 31
--level 1.5|--level 1.5: expected
--frames 0|--frames 0: expected a picture count from 1
--frames -3|--frames -3: expected a picture count
--gop 200|--gop 200: expected a GOP length from 1 to 128
--bframes 8|--bframes 8: expected a count of B pictures from 0 to 7
--cq 0|--cq 0: expected a quantiser_scale_code from 1 to 31
--cq 32|--cq 32: expected a quantiser_scale_code
--threads -1|--threads -1: expected a thread count
--vbv-size 100|--vbv-size 100: expected a size in bits
--aspect 5:4|--aspect 5:4: expected 1:1, 4:3, 16:9 or 2.21:1
--size 720|--size 720: expected WIDTHxHEIGHT
--size 8x8|--size 8x8: expected WIDTHxHEIGHT, each from 16 to 16384
--preset nosuch|--preset nosuch: unknown preset
--frobnicate|unknown option --frobnicate
--cbr --vbr|only one of --cbr, --vbr and --cq
--tff --bff|only one of --tff and --bff
--preset svcd --mpeg1|--mpeg1: the svcd preset has no MPEG-1 form
TABLE
run_enc missing --bitrate
expect_status missing 2
expect_message missing "^error: option --bitrate needs a value"
run_enc no-output --frames 2
expect_status no-output 2
expect_message no-output "^error: no output file given"

# k and M suffixes: --bitrate 4M and 4000k and 4000000 give the same stream,
# whose sequence header carries 4 Mbit/s.
for rate in 4M 4000k 4000000; do
    run_enc "rate-$rate" --preset mpeg2 --cbr --bitrate "$rate" --frames 3 "rate-$rate.m2v"
    expect_status "rate-$rate" 0
done
sequence_header rate-4M.m2v
[ "$SEQ_BITRATE" = 10000 ] || fail "rate-4M: sequence header bit rate $SEQ_BITRATE x 400 bit/s"
cmp -s rate-4M.m2v rate-4000k.m2v && cmp -s rate-4M.m2v rate-4000000.m2v || fail "rate suffixes give different streams"

# --frames on file input.
y4m src.y4m 352x288 25 yuv420p 8
run_enc frames --preset mpeg2 --input src.y4m --frames 5 f.m2v
[ "$(picture_count f.m2v)" = 5 ] || fail "--frames 5 on a file: $(picture_count f.m2v) pictures"
run_enc all-frames --preset mpeg2 --input src.y4m f.m2v
[ "$(picture_count f.m2v)" = 8 ] || fail "a file without --frames: $(picture_count f.m2v) pictures"

# --help on standard output, every option with its default or unit; --version.
"$ENC" --help > help.txt 2>help.err || fail "--help: exit status $?"
[ -s help.err ] && fail "--help writes to standard error"
for option in --input --size --frames -y -n --convert --preset --ntsc --mpeg1 --aspect --tff --bff --force \
    --bitrate --maxrate --vbv-size --cbr --vbr --cq --gop --bframes --closed-gop --level --threads --psnr \
    --progress --no-progress --help --version; do
    grep -Eq -- "(^|[ ,])$option([ ,]|$)" help.txt || fail "--help does not list $option"
done
for word in "default dvd" "bit/s" "pictures" "bits" "pels" "default 0"; do
    grep -q -- "$word" help.txt || fail "--help does not give '$word'"
done
"$ENC" --version | grep -Eq '^kolvane_encode [0-9]+\.[0-9]+' || fail "--version: $("$ENC" --version)"

# -n keeps an existing output; -y and the default overwrite it.
echo keep > exists.m2v
run_enc refuse -n --frames 2 exists.m2v
expect_status refuse 1
expect_message refuse "^error: exists.m2v exists"
[ "$(cat exists.m2v)" = keep ] || fail "-n: the existing output was changed"
run_enc overwrite -y --frames 2 exists.m2v
expect_status overwrite 0
decodes overwrite exists.m2v

# Progress: none when standard error is not a terminal, unless asked.
run_enc quiet --preset mpeg2 --input src.y4m q.m2v
grep -Eq "^[0-9]+ pictures " quiet.err && fail "a progress line on a standard error that is not a terminal"
run_enc progress --progress --preset mpeg2 --input src.y4m q.m2v
expect_message progress "^[0-9]+ pictures +[0-9.]+ pictures/s +[0-9]+ kbit/s +[0-9.]+ MB"

# --psnr: the library's end report with its PSNR line; without it, no PSNR.
run_enc psnr --psnr --preset mpeg2 --input src.y4m p.m2v
expect_message psnr "Total size"
expect_message psnr "PSNR Y/U/V \(avg\.\) = [0-9.]+ [0-9.]+ [0-9.]+"
grep -q PSNR quiet.err && fail "a PSNR line without --psnr"

# Messages are labelled.
run_enc label --preset dvd --bitrate 15M --frames 2 l.m2v
expect_message label "^error: V126"
finish
