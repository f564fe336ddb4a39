#!/usr/bin/env bash
# usage: check.sh BUILD_FOLDER
# Installs the build into a temporary prefix and uses it as a host would, with the system's gcc.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$1" --prefix "$work/prefix" >/dev/null
library=$(find "$work/prefix" -name libqmt.so.2.8.5)
export PKG_CONFIG_PATH=${library%/*}/pkgconfig

echo "The soname and the exports"
[[ $(readelf --dynamic "$library") == *"soname: [libqmt.so.2]"* ]]
# Without parameters, so that overloads count once and the list reads like the headers.
nm --dynamic --defined-only --format=just-symbols "$library" | c++filt --no-params |
  sed -E '/^(typeinfo|vtable) /d; s/\[abi:cxx11\]//' | LC_ALL=C sort -u | diff -u "$here/exports.txt" -

echo "A C99 program through pkg-config"
read -ra flags <<<"$(pkg-config --cflags --libs 'qmt = 2.8.5')"
gcc -std=c99 "$here/c_host.c" "${flags[@]}" -o "$work/c_host"
LD_LIBRARY_PATH=${library%/*} "$work/c_host"

echo "The README's C++20 program through pkg-config, as the README builds it"
sed -n '/^```cpp$/,/^```$/{/^```/!p}' "$here/../../README.md" >"$work/host.cpp"
read -ra flags <<<"$(pkg-config --cflags --libs qmt)"
g++ -std=c++20 "$work/host.cpp" "${flags[@]}" -o "$work/host"

echo "That and the README's C++20 program through find_package"
sed -n '/^```cpp$/,/^```$/{/^```/!p}' "$here/../../README.md" >"$work/readme_host.cpp"
CC=gcc CXX=g++ cmake -S "$here" -B "$work/build" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" \
  -DREADME_HOST="$work/readme_host.cpp" >/dev/null
ninja -C "$work/build"
"$work/build/c_host"

# No service answers it here. Getting that error back shows that storage, queues and HTTP all ran.
export XDG_DATA_HOME=$work https_proxy=http://127.0.0.1:1 no_proxy=
if output=$("$work/build/readme_host" 2>/dev/null); then exit 1; fi
[[ $output == "Enrolment failed: "* ]]
