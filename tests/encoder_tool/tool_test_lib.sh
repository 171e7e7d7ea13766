# Shared helpers of the kolvane_encode tests: each test script is run as
#   bash SCRIPT.sh KOLVANE_ENCODE
# sources this file, and exits 0 (pass), 1 (fail) or 77 (skipped, with the reason).
set -u
ENC=$(realpath "${1:?usage: SCRIPT.sh KOLVANE_ENCODE}")
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"
FAILURES=0

skip() { echo "SKIP: $*"; exit 77; }
command -v ffmpeg >/dev/null && command -v ffprobe >/dev/null || skip "ffmpeg and ffprobe are not installed"

fail() { echo "FAIL: $*"; FAILURES=$((FAILURES + 1)); }
finish() { [ "$FAILURES" -eq 0 ] && echo "all passed" && exit 0; echo "$FAILURES failures"; exit 1; }

# run_enc NAME ARGS...: runs the encoder, keeps its status in $STATUS and its
# standard error in NAME.err.
run_enc() {
    local name=$1; shift
    "$ENC" "$@" 2>"$name.err"
    STATUS=$?
}

expect_status() { # NAME WANTED
    [ "$STATUS" -eq "$2" ] || { fail "$1: exit status $STATUS, expected $2"; sed 's/^/    /' "$1.err" | head -20; }
}

expect_message() { # NAME PATTERN: a line of NAME.err matches the extended regular expression
    grep -Eq -- "$2" "$1.err" || { fail "$1: no message matching '$2'"; sed 's/^/    /' "$1.err" | head -20; }
}

# Decodes with ffmpeg -xerror; fails on any decoder error.
decodes() { # NAME FILE
    ffmpeg -nostdin -v error -xerror -i "$2" -f null - 2>"$1.dec" && [ ! -s "$1.dec" ] ||
        { fail "$1: $2 does not decode cleanly"; head -5 "$1.dec"; }
}

# Pictures in a stream, as ffprobe counts them.
picture_count() { ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of default=nw=1:nk=1 "$1" | head -1; }

stream_value() { # FILE ENTRY: one stream entry of ffprobe, e.g. field_order
    ffprobe -v error -show_entries "stream=$2" -of default=nw=1:nk=1 "$1" | head -1
}

# Fields of the first sequence header: sets SEQ_W SEQ_H SEQ_ASPECT SEQ_RATE
# SEQ_BITRATE (units of 400 bit/s) SEQ_VBV (units of 16384 bits).
sequence_header() {
    local hex rest v
    hex=$(head -c 4096 "$1" | od -An -tx1 -v | tr -d ' \n')
    rest=${hex#*000001b3}
    v=$((16#${rest:0:16}))
    SEQ_W=$(((v >> 52) & 0xfff)); SEQ_H=$(((v >> 40) & 0xfff))
    SEQ_ASPECT=$(((v >> 36) & 0xf)); SEQ_RATE=$(((v >> 32) & 0xf))
    SEQ_BITRATE=$(((v >> 14) & 0x3ffff)); SEQ_VBV=$(((v >> 3) & 0x3ff))
}

# The closed_gop flags of every GOP header, one digit each (byte-aligned
# matches only: od puts a space before every byte).
closed_gop_flags() {
    local x='[0-9a-f][0-9a-f]' word out=""
    for word in $(od -An -tx1 -v "$1" | tr -d '\n' | grep -o " 00 00 01 b8 $x $x $x $x" | tr -d ' '); do
        out+=$(((16#${word:8:8} >> 6) & 1))
    done
    echo "$out"
}

ends_with_end_code() { [ "$(tail -c 4 "$1" | od -An -tx1 | tr -d ' \n')" = "000001b7" ]; }

# y4m NAME SIZE RATE FORMAT FRAMES [FFMPEG OUTPUT OPTIONS...]: a test source.
y4m() {
    local name=$1 size=$2 rate=$3 format=$4 frames=$5; shift 5
    ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=$size:rate=$rate" -frames:v "$frames" \
        -pix_fmt "$format" "$@" -strict -1 -f yuv4mpegpipe "$name" || skip "ffmpeg cannot make $name"
}
