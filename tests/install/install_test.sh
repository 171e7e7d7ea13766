# Installs the build tree into a fresh prefix and builds a small C program of
# another project against it, once with pkg-config and once with
# find_package(kolvane); both must run. Also checks what the prefix holds.
#   bash install_test.sh BUILD_DIR
set -u
build=${1:?usage: install_test.sh BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
command -v pkg-config >/dev/null || { echo "SKIP: pkg-config is not installed (apt-get install -y pkg-config)"; exit 77; }
command -v cc >/dev/null || { echo "SKIP: no C compiler (cc)"; exit 77; }
prefix=$work/prefix
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

cmake --install "$build" --prefix "$prefix" > "$work/install.log" || { cat "$work/install.log"; exit 1; }
lib=$(ls -d "$prefix"/lib*/libkolvane.so 2>/dev/null | head -1)
[ -n "$lib" ] || { echo "FAIL: no libkolvane.so in $prefix"; exit 1; }
libdir=$(dirname "$lib")
soname=$(readelf -d "$lib" 2>/dev/null | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
[ "$soname" = libkolvane.so.0 ] || fail "SONAME '$soname', expected libkolvane.so.0"
[ -e "$libdir/$soname" ] || fail "$libdir/$soname is not installed"
ls "$libdir"/libkolvane.so.0.* >/dev/null 2>&1 || fail "no versioned libkolvane.so.0.x"
for f in include/kolvane.h bin/kolvane_encode; do [ -e "$prefix/$f" ] || fail "$prefix/$f is not installed"; done
[ -e "$libdir/pkgconfig/kolvane.pc" ] || fail "kolvane.pc is not installed"
[ -e "$libdir/cmake/kolvane/kolvaneConfig.cmake" ] || fail "the CMake package is not installed"
"$prefix/bin/kolvane_encode" --version > /dev/null || fail "the installed kolvane_encode does not run"

# pkg-config
export PKG_CONFIG_PATH=$libdir/pkgconfig
flags=$(pkg-config --cflags --libs kolvane) || fail "pkg-config does not know kolvane"
cc -std=c11 -Wall -Wextra -Werror "$here/consumer/consumer.c" $flags -Wl,-rpath,"$(pkg-config --variable=libdir kolvane)" \
    -o "$work/consumer_pc" || fail "the program does not build with pkg-config ($flags)"
[ -x "$work/consumer_pc" ] && { "$work/consumer_pc" || fail "the pkg-config build fails (status $?)"; }

# find_package
cmake -S "$here/consumer" -B "$work/cmake_build" -DCMAKE_PREFIX_PATH="$prefix" > "$work/configure.log" 2>&1 &&
    cmake --build "$work/cmake_build" > "$work/build.log" 2>&1 ||
    { fail "the program does not build with find_package(kolvane)"; cat "$work/configure.log" "$work/build.log" | tail -20; }
[ -x "$work/cmake_build/consumer" ] && { "$work/cmake_build/consumer" || fail "the find_package build fails (status $?)"; }

[ "$failures" -eq 0 ] && echo "installed package works" && exit 0
exit 1
