#!/usr/bin/env bash
# Builds Quorvex.dll for 64-bit Windows on Debian and runs its tests under
# Wine:
#   1. installs the mingw-w64 cross tools and Wine,
#   2. fetches Debian's QuantLib source package and cross-builds the part
#      of QuantLib that the calculator uses,
#   3. builds Quorvex.dll, the command-line tool and the test programs,
#   4. runs the Windows tests in a Wine prefix of their own, comparing
#      with the Linux build's quorvex-var.
#
# Environment: QUORVEX_WINDOWS_DIR (default build/windows) holds all of it;
# JOBS (default: the number of processors) sets the parallel jobs.
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
work="${QUORVEX_WINDOWS_DIR:-$root/build/windows}"
jobs="${JOBS:-$(nproc)}"
mkdir -p "$work"
work="$(cd "$work" && pwd)"

step() { printf '\n== %s\n' "$*"; }

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

installed() {
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

# --- 1. tools ----------------------------------------------------------------
step "cross tools and Wine"
packages=(g++-mingw-w64-x86-64 mingw-w64-tools wine wine64 dpkg-dev
          cmake ninja-build libboost-dev googletest)
missing=()
for p in "${packages[@]}"; do installed "$p" || missing+=("$p"); done
updated=no
if [ "${#missing[@]}" -gt 0 ]; then
    as_root apt-get update -q
    updated=yes
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
        "${missing[@]}"
fi

# --- 2. QuantLib -------------------------------------------------------------
step "QuantLib source package"
source_dir="$(find "$work/source" -maxdepth 1 -type d -name 'quantlib-*' 2>/dev/null | head -n 1 || true)"
if [ -z "$source_dir" ] || [ ! -f "$source_dir/ql/quantlib.hpp" ]; then
    # apt-get source needs a deb-src entry: derive one from the machine's own
    # Debian sources, so no host is written into the project.
    if ! grep -rqsE '^[[:space:]]*(deb-src[[:space:]]|Types:.*deb-src)' \
            /etc/apt/sources.list /etc/apt/sources.list.d/; then
        if [ -f /etc/apt/sources.list.d/debian.sources ]; then
            sed -e 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
                as_root tee /etc/apt/sources.list.d/quorvex-deb-src.sources >/dev/null
        elif [ -f /etc/apt/sources.list ]; then
            sed -n -e 's/^[[:space:]]*deb[[:space:]]/deb-src /p' /etc/apt/sources.list |
                as_root tee /etc/apt/sources.list.d/quorvex-deb-src.list >/dev/null
        else
            echo "no Debian source list to derive a deb-src entry from" >&2
            exit 1
        fi
        updated=no
    fi
    [ "$updated" = yes ] || as_root apt-get update -q
    rm -rf "$work/source"
    mkdir -p "$work/source"
    (cd "$work/source" && apt-get source -q quantlib)
    source_dir="$(find "$work/source" -maxdepth 1 -type d -name 'quantlib-*' | head -n 1)"
    [ -n "$source_dir" ] || { echo "apt-get source quantlib unpacked nothing" >&2; exit 1; }
fi
echo "QuantLib source: $source_dir"

# Boost is header-only here; the compiler must see it without /usr/include,
# whose C headers are Linux's.
boost_dir="$work/boost-headers"
mkdir -p "$boost_dir"
ln -sfn /usr/include/boost "$boost_dir/boost"

toolchain="$root/cmake/toolchain-mingw.cmake"
prefix="$work/prefix"
step "QuantLib for Windows (the calculator's subset)"
cmake -S "$root/scripts/windows/quantlib-subset" -B "$work/quantlib" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DQL_SOURCE_DIR="$source_dir" -DBOOST_LINK_DIR="$boost_dir" \
    -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
cmake --build "$work/quantlib" -j"$jobs"
cmake --install "$work/quantlib" >/dev/null

# --- Wine --------------------------------------------------------------------
export WINEPREFIX="$work/wineprefix"
export WINEDEBUG=-all
wine=/usr/lib/wine/wine64
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    step "Wine prefix"
    "$wine" wineboot -i >/dev/null 2>&1
    # let the prefix's first start finish before anything reads its registry
    /usr/lib/wine/wineserver -w
fi
# the folder of the fixed result path c:\temp\VaR.txt
mkdir -p "$WINEPREFIX/drive_c/temp"

# --- 3. the component ----------------------------------------------------------
linux_tool="$root/build/ci/cli/quorvex-var"
if [ ! -x "$linux_tool" ]; then
    step "Linux quorvex-var, the reference"
    (cd "$root" && cmake --preset ci >/dev/null && cmake --build --preset ci -j"$jobs" --target quorvex-var)
fi

step "Quorvex.dll"
cmake -S "$root/scripts/windows" -B "$work/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release -DQUORVEX_WERROR=ON \
    -DQUORVEX_WIN_PREFIX="$prefix" -DBOOST_LINK_DIR="$boost_dir" \
    -DQUORVEX_WINE="env;WINEPREFIX=$WINEPREFIX;WINEDEBUG=-all;$wine" \
    -DQUORVEX_WINEPREFIX="$WINEPREFIX" -DQUORVEX_WINE_BINARY="$wine" \
    -DQUORVEX_LINUX_TOOL="$linux_tool" >/dev/null
cmake --build "$work/build" -j"$jobs"

# --- 4. tests ----------------------------------------------------------------
# One prefix, one registry and one c:\temp: the tests run one at a time.
step "Windows tests under Wine"
ctest --test-dir "$work/build" --output-on-failure
/usr/lib/wine/wineserver -k 2>/dev/null || true
