# SIGINT and SIGTERM while the encoder reads a pipe: the whole pictures read
# are coded, the stream is closed with its end code and the end report, and
# the exit status is 130 or 143. The sender writes two whole pictures and
# 300000 bytes of a third (more than the pipe and the reader's buffer hold
# together) before the signal, so the encoder has read both whole pictures
# whatever the timing, and never gets the third.
. "$(dirname "$0")/tool_test_lib.sh"

y4m src.y4m 720x576 25 yuv420p 3 -field_order tt
header=$(head -1 src.y4m | wc -c)
picture=$((6 + 720 * 576 * 3 / 2))
mkfifo pipe
for case in "INT 130" "TERM 143"; do
    set -- $case
    "$ENC" --input pipe "sig$1.m2v" 2>"sig$1.err" &
    pid=$!
    { head -c $((header + 2 * picture + 300000)) src.y4m; kill -s "$1" "$pid"; } > pipe
    wait "$pid"
    STATUS=$?
    expect_status "sig$1" "$2"
    expect_message "sig$1" "^warning: stopped by signal"
    expect_message "sig$1" "Total size"
    [ "$(picture_count "sig$1.m2v")" = 2 ] || fail "SIG$1: $(picture_count "sig$1.m2v") pictures, expected 2"
    ends_with_end_code "sig$1.m2v" || fail "SIG$1: the stream has no end code"
    decodes "sig$1" "sig$1.m2v"
done
finish
