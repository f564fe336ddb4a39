#!/usr/bin/env bash
# usage: check.sh BUILD_FOLDER
# Installs the build as the README does without root, into a home of its own, and uses it through
# the README's own commands with the system's gcc, twice in a row in one folder, as a newcomer who
# tries again would. The build stands in for the ones that the README's blocks make. The stand-in
# block runs only for the checkout's own build/, which holds the stand-ins' key.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source=$(cd "$here/../.." && pwd)
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home
# The folder that the README's commands run in: a checkout, as far as they can tell.
checkout=$work/checkout
mkdir -p "$HOME" "$checkout"
ln -s "$source/dev" "$source/tests" "$source/examples" "$checkout"
ln -s "$source/build" "$checkout/build"

# readme TEXT: the README's one shell block that holds TEXT
readme() {
  awk -v text="$1" '
    /^```/ {
      if (open && sh && index(block, text)) { printf "%s", block; ++found }
      if (open) open = 0; else { open = 1; sh = $0 == "```sh"; block = "" }
      next
    }
    open { block = block $0 "\n" }
    END { if (found != 1) { print found + 0 " blocks hold " text >"/dev/stderr"; exit 1 } }' \
    "$source/README.md"
}
readme_program() { sed -n '/^```cpp$/,/^```$/{/^```/!p}' "$source/README.md"; }

for run in first second; do
  cd "$checkout"
  echo "The README's install without root, the $run time"
  readme 'cmake --install build-release --prefix' | sed "s|build-release|'$build'|" >install.sh
  source ./install.sh >/dev/null
  pkg-config --exists 'qmt = 2.8.5' 'qmt-core = 2.8.5'
  library=$(find "$HOME/qmt" -name libqmt.so.2.8.5)

  if [[ $run == first ]]; then
    echo "The soname and the exports"
    [[ $(readelf --dynamic "$library") == *"soname: [libqmt.so.2]"* ]]
    # Without parameters, so that overloads count once and the list reads like the headers.
    nm --dynamic --defined-only --format=just-symbols "$library" | c++filt --no-params |
      sed -E '/^(typeinfo|vtable) /d; s/\[abi:cxx11\]//' | LC_ALL=C sort -u |
      diff -u "$here/exports.txt" -
  fi

  echo "The README's C99 host through pkg-config, where no JSON headers are known"
  readme qmt-core >c_host.sh
  PKG_CONFIG_LIBDIR=$work/none bash -e c_host.sh

  echo "The README's C++20 program through pkg-config"
  readme_program >host.cpp
  # No service answers it here. Getting that error back shows that storage, queues and HTTP ran.
  export XDG_DATA_HOME=$work https_proxy=http://127.0.0.1:1 no_proxy=
  readme 'g++ -std=c++20 host.cpp' >host.sh
  if output=$(bash -e host.sh 2>/dev/null); then exit 1; fi
  [[ $output == "Enrolment failed: "* ]]

  if [[ $run == first ]]; then
    echo "That and the C99 host through find_package, with the README's environment"
    CC=gcc CXX=g++ cmake -S "$here" -B "$work/build" -G Ninja -DREADME_HOST="$checkout/host.cpp" \
      >/dev/null
    ninja -C "$work/build" >/dev/null
    "$work/build/c_host"
    if output=$("$work/build/readme_host" 2>/dev/null); then exit 1; fi
    [[ $output == "Enrolment failed: "* ]]
  fi
  unset XDG_DATA_HOME https_proxy no_proxy

  if [[ ! $build -ef $source/build ]]; then continue; fi
  if [[ $run == first ]]; then
    echo "./dev services without a file, which says how to call it before it builds"
    if ./dev services >"$work/out" 2>&1; then exit 1; fi
    [[ $(<"$work/out") == "usage: ./dev services FILE"* && $(<"$work/out") != *ninja* ]]
  fi
  echo "The README's block for a program of one's own, the $run time"
  cmake --install "$build" --prefix "$HOME/qmt-stand-in" >/dev/null
  # From the library's install on, which this build stands in for.
  readme 'dev services' | sed -n '/qmt-stand-in\/lib\/pkgconfig/,$p' >stand-ins.sh
  if ! timeout 120 bash -e stand-ins.sh >"$work/out" 2>"$work/err" ||
    [[ $(grep -c '"error":null' "$work/out") != 2 ]]; then
    cat "$work/out" "$work/err"
    exit 1
  fi
  if [[ -e host-config.json ]]; then
    echo "the stand-ins left host-config.json behind when they stopped"
    exit 1
  fi
done
