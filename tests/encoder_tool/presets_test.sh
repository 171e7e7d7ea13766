# Every preset, PAL and NTSC, codes the built-in pattern at its own picture
# size within its own rules; the streams decode and end with an end code,
# except hdv2's, which its rules leave without one (and --help says so).
. "$(dirname "$0")/tool_test_lib.sh"

presets=$("$ENC" --help | sed -n '/--preset NAME/,/hdv2 streams/p' | sed '1d;$d' | tr -s ' \n' ' ')
[ "$(echo $presets | wc -w)" -ge 29 ] || fail "--help lists $(echo $presets | wc -w) presets: $presets"
for p in $presets; do
    for form in pal ntsc; do
        name="$p-$form"
        if [ $form = ntsc ]; then run_enc "$name" --preset "$p" --ntsc --frames 2 "$name.m2v"
        else run_enc "$name" --preset "$p" --frames 2 "$name.m2v"; fi
        expect_status "$name" 0
        grep -q "Invalid" "$name.err" && fail "$name: the preset's own settings fail its rules"
        decodes "$name" "$name.m2v"
        [ "$(picture_count "$name.m2v")" = 2 ] || fail "$name: $(picture_count "$name.m2v") pictures, expected 2"
        if [ "$p" = hdv2 ]; then
            ends_with_end_code "$name.m2v" && fail "$name: hdv2 stream ends with an end code"
        else
            ends_with_end_code "$name.m2v" || fail "$name: no sequence end code"
        fi
    done
done
"$ENC" --help | grep -q "hdv2 streams end without a sequence end code" || fail "--help does not tell of hdv2's end"
finish
