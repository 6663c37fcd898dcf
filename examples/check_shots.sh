#!/bin/sh
# check_shots.sh PROGRAM DEMO_DATA: lays out the demo site in a private
# directory and checks the table that read_shots prints for the demo's shots
# 31414 to 31418 of MAG: 31415 (edition 2), 31416 (staged from tape) and
# 31417 (in the cache) read, with the plasma current's 200 samples between 0
# and 800 kA; 31414 and 31418 do not exist and carry DDopen's code.
set -eu
program=$1
demo_data=$2
site=$(mktemp -d "${TMPDIR:-/tmp}/sfkit-example-XXXXXX")
trap 'rm -rf "$site"' EXIT
"$demo_data" --site "$site"
export SFKIT_CACHE_DIR="$site/shotfiles" SFKIT_CELL_ROOT="$site/cell" SFKIT_TAPE_DIR="$site/tape"
export SFKIT_DOMAIN="no domain" SFKIT_NVD_DOMAIN="no domain" SFKIT_QUIET=1
build=$(dirname "$(dirname "$demo_data")")
export SFKIT_FS="$build/archive/sfkit-fs" SFKIT_FETCH_PROG="$build/archive/sfkit-viduvi"
export SFKIT_FETCH_DELAY=0
"$program" KYRD MAG 31414 31418 Ipa 2 > "$site/out" 2> "$site/err" || { cat "$site/err" "$site/out"; exit 1; }
cat "$site/out"
awk '
NR == 1 { if ($0 != "shot status samples min max mean") { print "header: " $0; bad = 1 }; next }
{
    n++
    if ($1 != 31413 + n) { print "out of order: " $0; bad = 1 }
    read = ($1 >= 31415 && $1 <= 31417)
    if (read && ($2 != 0 || $3 != 200 || $4 != 0 || $5 != 800 || $6 <= 0 || $6 >= 800)) {
        print "wrong line: " $0; bad = 1
    }
    if (!read && ($2 != 553713686 || $4 != "-")) { print "wrong failure: " $0; bad = 1 }
}
END { if (n != 5) { print n " shots instead of 5"; bad = 1 }; exit bad }' "$site/out"
echo "example output checked"
