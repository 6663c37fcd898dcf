#!/usr/bin/env bash
# install_test.sh SOURCE BUILD DEMO_DATA: runs the README's installation steps
# (its ```sh blocks of "## Installing", in order) in a scratch directory with
# the build tree as build/ and the demo's site in the site settings, checks
# what they made, then moves the installed tree and uses it again.
set -euo pipefail
src=$1 build=$2 demo_data=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/sfkit-install-XXXXXX")
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

# A user's shell: nothing points at the sources or the build tree.
unset PYTHONPATH SFKIT_LIBRARY LD_LIBRARY_PATH PKG_CONFIG_PATH
"$demo_data" --site "$work/site" >/dev/null
export SFKIT_CACHE_DIR=$work/site/shotfiles SFKIT_CELL_ROOT=$work/site/cell
export SFKIT_TAPE_DIR=$work/site/tape SFKIT_DOMAIN=install.invalid
export SFKIT_NVD_DOMAIN=install.nvd.invalid SFKIT_QUIET=1 MPLBACKEND=Agg

cd "$work"
ln -s "$build" build
cp -r "$src/examples" "$src/python" .
rm -rf python/tests
awk '/^## /{inside = ($0 == "## Installing")} inside && /^```sh$/{on = 1; next}
     on && /^```$/{on = 0; next} on' "$src/README.md" > steps.sh
[ -s steps.sh ] || fail "no steps in the README's section Installing"
export PREFIX=$work/prefix
if ! bash -euo pipefail -x steps.sh > steps.out 2> steps.err; then
    cat steps.err steps.out >&2
    fail "a step of the README"
fi
cat steps.out

# What the steps made.
count() { grep -c -- "$1" steps.out || true; }
[ "$(count '^signal Ipa: 200 samples, unit kA')" = 3 ] || fail "C, Fortran and CMake consumers"
grep -q '^sample,time,value$' steps.out || fail "sfdump --csv"
[ "$(count '^kA$')" = 2 ] || fail "the Python package, installed and by pip"
[ -s mag.h5 ] && [ -s ipa.png ] || fail "sfexport and sfplot"
for page in sfdump sfplot sfexport; do
    [ -s "$PREFIX/share/man/man1/$page.1" ] || fail "manual page $page"
    grep -q '^\.SH EXAMPLES' "$PREFIX/share/man/man1/$page.1" || fail "examples in $page(1)"
done

# The Debian package: its dependencies and contents, then unpacked anywhere
# and used from there.
deb=$(ls build/package/sfkit_*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
for need in libc6 libstdc++6 libtirpc3 python3 python3-numpy; do
    [[ ", $depends," == *", $need"[\ ,]* ]] || fail "Depends without $need: $depends"
done
pydir=$(/usr/bin/python3 -c 'import sys; print("python%d.%d" % sys.version_info[:2])')
dpkg-deb -c "$deb" | awk '{print $6}' > contents
for f in ./usr/lib/libsfkit.so.1 ./usr/include/sfkit/read.h ./usr/lib/pkgconfig/sfkit.pc \
         ./usr/lib/cmake/sfkit/sfkitConfig.cmake ./usr/bin/sfdump ./usr/bin/sfplot \
         ./usr/bin/sfexport ./usr/share/man/man1/sfdump.1 ./usr/share/man/man1/sfplot.1 \
         ./usr/share/man/man1/sfexport.1 "./usr/lib/$pydir/dist-packages/sfkit/__init__.py" \
         "./usr/lib/$pydir/dist-packages/sfkit/_config.py"; do
    grep -qx -- "$f" contents || fail "$f not in the package"
done
dpkg-deb -x "$deb" unpacked
unpacked/usr/bin/sfdump --csv -o Ipa KYRD MAG 31415 > unpacked.csv
grep -q '^199,' unpacked.csv || fail "unpacked sfdump"

# Importing finds the library without starting a program: neither a compiler,
# a linker nor ldconfig (nor pkg-config, when the path is recorded).
spawned() {
    "$1" -c '
import sys
started = []
def seen(event, args):
    if event == "subprocess.Popen":
        started.append(str(args[0] or list(args[1])[0]))
    elif event in ("os.exec", "os.posix_spawn"):
        started.append(str(args[0]))
sys.addaudithook(seen)
import sfkit
sfkit.open("KYRD", "MAG", 31415).close()
print(" ".join(started))'
}
[ -z "$(PYTHONPATH=$PREFIX/lib/$pydir/dist-packages spawned /usr/bin/python3)" ] ||
    fail "import of the installed package starts programs"
[ -z "$(spawned venv/bin/python)" ] || fail "import of the pip-installed package starts programs"
# Without a recorded path, pkg-config is asked, and nothing else.
rm -f venv/lib/$pydir/site-packages/sfkit/_config.py
[ "$(PKG_CONFIG_PATH=$PREFIX/lib/pkgconfig spawned venv/bin/python)" = "$(command -v pkg-config)" ] ||
    fail "import without a recorded path"

# The installed tree moved as a whole still works: pkg-config, the programs,
# the Python package and its tools.
mv "$PREFIX" moved
export PKG_CONFIG_PATH=$work/moved/lib/pkgconfig
[ "$(pkg-config --variable=libdir sfkit)" -ef moved/lib ] || fail "pkg-config after the move"
cc examples/read_signal.c $(pkg-config --cflags --libs sfkit) -Wl,-rpath,"$work/moved/lib" \
   -o moved_read_signal
./moved_read_signal > moved.out
grep -q '^signal Ipa: 200 samples' moved.out || fail "consumer after the move"
[ "$(ldd moved/bin/sfdump | awk '/libsfkit/ { print $3 }')" -ef moved/lib/libsfkit.so.1 ] ||
    fail "sfdump's RPATH"
moved/bin/sfdump --json -p CALIB KYRD MAG 31415 > moved.json
[ "$(/usr/bin/python3 -c 'import json, sys; print(json.load(sys.stdin)["parameters"]["rows"][0]["parameter"])' < moved.json)" = GAIN ] ||
    fail "sfdump --json after the move"
moved/bin/sfexport KYRD MAG 31415 moved.h5 && [ -s moved.h5 ] || fail "sfexport after the move"
unset PKG_CONFIG_PATH
[ -z "$(PYTHONPATH=$work/moved/lib/$pydir/dist-packages spawned /usr/bin/python3)" ] ||
    fail "the moved Python package"

echo "installation checked"
