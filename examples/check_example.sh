#!/bin/sh
# check_example.sh PROGRAM DEMO_DATA: lays out the demo site in a private
# directory, runs the example PROGRAM against it and checks what it prints:
# the demo's plasma current, sample by sample with its time, and the
# calibration parameter GAIN.
set -eu
program=$1
demo_data=$2
site=$(mktemp -d "${TMPDIR:-/tmp}/sfkit-example-XXXXXX")
trap 'rm -rf "$site" "/tmp/fort.$$"' EXIT
"$demo_data" --site "$site"
export SFKIT_CACHE_DIR="$site/shotfiles" SFKIT_CELL_ROOT="$site/cell" SFKIT_TAPE_DIR="$site/tape"
export SFKIT_DOMAIN="examples.invalid" SFKIT_NVD_DOMAIN="examples.nvd.invalid"
"$program" > "$site/out" 2> "$site/err" || { cat "$site/err" "$site/out"; exit 1; }
cat "$site/out"
awk '
function abs(x) { return x < 0 ? -x : x }
# The demo: 200 samples 5 ms apart; the current ramps to 800 kA by 0.2 s,
# stays there until 0.8 s and falls back towards 0 at 1 s.
function current(t) { return t < 0.2 ? t / 0.2 * 800 : t < 0.8 ? 800 : (1 - t) / 0.2 * 800 }
BEGIN { split("0.01 0.0102 0.0098 0.01", gain, " "); bad = 0 }
/^KYRD:MAG shot 31415 edition 2 written / { header = 1 }
/^signal Ipa: 200 samples, unit kA, time base TIME/ { info = 1 }
$1 == "sample" {
    n++; t = ($2 - 1) * 0.005
    if ($2 != n || abs($3 - t) > 1e-6 || abs($4 - current(t)) > 1e-3 * (1 + current(t))) {
        print "wrong sample line: " $0; bad = 1
    }
}
$1 == "param" {
    p++
    if ($2 != p || abs($3 - gain[p]) > 1e-7) { print "wrong parameter line: " $0; bad = 1 }
}
END {
    if (!header) { print "no header line"; bad = 1 }
    if (!info) { print "no signal line"; bad = 1 }
    if (n != 200) { print n " samples instead of 200"; bad = 1 }
    if (p != 4) { print p " parameter values instead of 4"; bad = 1 }
    exit bad
}' "$site/out"
echo "example output checked"
