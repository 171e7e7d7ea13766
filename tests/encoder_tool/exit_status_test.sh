# Exit statuses: a truncated input codes its whole pictures, warns and fails;
# no pictures is an error; a failed preset check stops unless --force is given.
. "$(dirname "$0")/tool_test_lib.sh"

y4m src.y4m 352x288 25 yuv420p 4
header=$(head -1 src.y4m | wc -c)
picture=$((6 + 352 * 288 * 3 / 2))

# Truncated inside the fourth picture's data and inside its FRAME line.
for cut in $((header + 3 * picture + 1000)) $((header + 3 * picture + 3)); do
    head -c "$cut" src.y4m > cut.y4m
    run_enc "truncated-$cut" --preset mpeg2 --input cut.y4m cut.m2v
    expect_status "truncated-$cut" 1
    expect_message "truncated-$cut" "^warning: the input ends inside picture 4"
    [ "$(picture_count cut.m2v)" = 3 ] || fail "truncated-$cut: $(picture_count cut.m2v) pictures, expected 3"
    ends_with_end_code cut.m2v || fail "truncated-$cut: the stream has no end code"
    decodes "truncated-$cut" cut.m2v
done
# Raw I420 cut inside a picture.
ffmpeg -nostdin -v error -y -i src.y4m -f rawvideo raw.yuv
head -c $((2 * (picture - 6) + 500)) raw.yuv > rawcut.yuv
run_enc raw-truncated --preset mpeg2 --size 352x288 --input rawcut.yuv rawcut.m2v
expect_status raw-truncated 1
[ "$(picture_count rawcut.m2v)" = 2 ] || fail "raw-truncated: $(picture_count rawcut.m2v) pictures, expected 2"
# A damaged FRAME header ends the input with an error.
{ head -c $((header + picture)) src.y4m; printf 'FRAMX\n'; tail -c +$((header + picture + 7)) src.y4m; } > bad.y4m
run_enc bad-frame --preset mpeg2 --input bad.y4m bad.m2v
expect_status bad-frame 1
expect_message bad-frame "^error: picture 2 .*FRAME header"

# No pictures: a 4-byte file, a header alone, an empty raw file, a picture
# cut short. Nothing is written.
printf 'abcd' > four.bin
head -c "$header" src.y4m > header-only.y4m
head -c 20 src.y4m > short.y4m
: > empty.yuv
for case in "four.bin" "header-only.y4m" "short.y4m" "empty.yuv --size 352x288" "cut.y4m --frames 0"; do
    set -- $case
    name="none-$1"
    run_enc "$name" --preset mpeg2 --input "$@" none.m2v
    [ "$*" = "cut.y4m --frames 0" ] && { expect_status "$name" 2; continue; }
    expect_status "$name" 1
    expect_message "$name" "^error: "
    [ ! -e none.m2v ] || { fail "$name: an output was written"; rm -f none.m2v; }
done

# A preset's own rules: dvd at 15 Mbit/s, and the MPEG-1 DVD presets and
# CableLabs at 720 pels, stop with status 1; --force encodes with warnings.
y4m sd.y4m 720x576 25 yuv420p 2 -field_order tt
for case in "dvd --bitrate 15000000" "dvd-mpeg1 --input sd.y4m" "dvd-vr-mpeg1 --input sd.y4m" "cablelabs --input sd.y4m"; do
    set -- $case
    name="rules-$1"
    run_enc "$name" --preset "$@" --frames 2 r.m2v
    expect_status "$name" 1
    expect_message "$name" "^error: V[0-9]+:Invalid"
    expect_message "$name" "^error: .*--force"
    run_enc "$name-force" --preset "$@" --frames 2 --force r.m2v
    expect_status "$name-force" 0
    expect_message "$name-force" "^warning: V[0-9]+:Invalid"
    decodes "$name-force" r.m2v
done
# A general rule (the level's rate limit) cannot be forced.
run_enc general-rule --preset mpeg2 --bitrate 100M --cbr --force --frames 2 g.m2v
expect_status general-rule 1
expect_message general-rule "^error: V[0-9]+:Invalid"
finish
