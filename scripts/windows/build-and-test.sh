#!/usr/bin/env bash
# Builds Quorvex.dll for 64-bit and for 32-bit Windows on Debian, with an
# installer (MSI) for each, and runs the Windows tests under Wine for both:
#   1. installs the mingw-w64 cross tools, Wine (64 and 32-bit), wixl,
#   2. fetches Debian's QuantLib and libcsv source packages and
#      cross-builds the part of QuantLib that the calculator and the rates
#      use, once per bitness,
#   3. builds Quorvex.dll, the command-line tool quorvex-var.exe (libcsv
#      from its source, CLI11, fmt and nlohmann-json header-only), the MSI
#      (and the next version's, for the upgrade test) and the test
#      programs, once per bitness,
#   4. runs the two test suites side by side, each in a Wine prefix of its
#      own, comparing with the Linux build's quorvex-var.
#
# Environment: QUORVEX_WINDOWS_DIR (default build/windows) holds all of it;
# JOBS (default: the number of processors) sets the parallel jobs;
# QUORVEX_WINDOWS_BITS (default "64 32") the bitnesses to build and test.
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
work="${QUORVEX_WINDOWS_DIR:-$root/build/windows}"
jobs="${JOBS:-$(nproc)}"
bitnesses="${QUORVEX_WINDOWS_BITS:-64 32}"
mkdir -p "$work"
work="$(cd "$work" && pwd)"

started=$SECONDS
step() { printf '\n== %s (at %ds)\n' "$*" $((SECONDS - started)); }

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

installed() {
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

# --- 1. tools ----------------------------------------------------------------
step "cross tools and Wine"
packages=(g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix mingw-w64-tools
          wine wine64 wine32:i386 wixl dpkg-dev cmake ninja-build libboost-dev googletest
          libcli11-dev libfmt-dev nlohmann-json3-dev)
missing=()
for p in "${packages[@]}"; do installed "$p" || missing+=("$p"); done
updated=no
if [ "${#missing[@]}" -gt 0 ]; then
    # the 32-bit Wine comes from the i386 architecture
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        as_root dpkg --add-architecture i386
    fi
    as_root apt-get update -q
    updated=yes
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
        "${missing[@]}"
fi

# --- 2. QuantLib and libcsv ---------------------------------------------------
# source_of PACKAGE HEADER: the unpacked Debian source of PACKAGE (found by
# one of its files), fetched into $work/source when it is not there yet
source_of() {
    local package="$1" file="$2" dir
    dir="$(find "$work/source" -maxdepth 1 -type d -name "$package-*" 2>/dev/null | head -n 1 || true)"
    if [ -n "$dir" ] && [ -f "$dir/$file" ]; then
        printf '%s\n' "$dir"
        return
    fi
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
    if [ "$updated" = no ]; then
        as_root apt-get update -q >&2
        updated=yes
    fi
    mkdir -p "$work/source"
    rm -rf "$work/source/$package"-* "$work/source/$package"_*
    (cd "$work/source" && apt-get source -q "$package" >&2)
    dir="$(find "$work/source" -maxdepth 1 -type d -name "$package-*" | head -n 1)"
    if [ -z "$dir" ] || [ ! -f "$dir/$file" ]; then
        echo "apt-get source $package unpacked no $file" >&2
        exit 1
    fi
    printf '%s\n' "$dir"
}
step "QuantLib and libcsv source packages"
source_dir="$(source_of quantlib ql/quantlib.hpp)"
echo "QuantLib source: $source_dir"
libcsv_dir="$(source_of libcsv libcsv.c)"
echo "libcsv source: $libcsv_dir"

# The tool's header-only libraries, seen through links as Boost is.
tool_headers="$work/tool-headers"
mkdir -p "$tool_headers"
for library in CLI fmt nlohmann; do ln -sfn "/usr/include/$library" "$tool_headers/$library"; done

# Boost is header-only here; the compiler must see it without /usr/include,
# whose C headers are Linux's.
boost_dir="$work/boost-headers"
mkdir -p "$boost_dir"
ln -sfn /usr/include/boost "$boost_dir/boost"

toolchain="$root/cmake/toolchain-mingw.cmake"
for bits in $bitnesses; do
    step "QuantLib for $bits-bit Windows (the calculator's subset)"
    cmake -S "$root/scripts/windows/quantlib-subset" -B "$work/quantlib-$bits" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DQUORVEX_WINDOWS_BITS="$bits" \
        -DCMAKE_BUILD_TYPE=Release \
        -DQL_SOURCE_DIR="$source_dir" -DBOOST_LINK_DIR="$boost_dir" \
        -DCMAKE_INSTALL_PREFIX="$work/prefix-$bits" >/dev/null
    cmake --build "$work/quantlib-$bits" -j"$jobs"
    cmake --install "$work/quantlib-$bits" >/dev/null
done

# --- Wine --------------------------------------------------------------------
# One prefix per bitness, both 64-bit (WoW64) prefixes: the 32-bit tests run
# the 32-bit programs of c:\windows\syswow64 in the 32-bit registry view.
# Neither has a c:\temp: the component makes it.
export WINEDEBUG=-all
wine64=/usr/lib/wine/wine64
wine32=/usr/lib/wine/wine
wine_for() { if [ "$1" = 64 ]; then echo "$wine64"; else echo "$wine32"; fi; }
boots=()
for bits in $bitnesses; do
    prefix_dir="$work/wineprefix-$bits"
    if [ ! -f "$prefix_dir/system.reg" ]; then
        step "Wine prefix for the $bits-bit tests"
        # let the prefix's first start finish before anything reads its registry
        (WINEPREFIX="$prefix_dir" "$wine64" wineboot -i >/dev/null 2>&1 &&
            WINEPREFIX="$prefix_dir" /usr/lib/wine/wineserver -w) &
        boots+=($!)
    fi
done
for boot in "${boots[@]}"; do wait "$boot"; done

# --- 3. the component ----------------------------------------------------------
linux_tool="$root/build/ci/cli/quorvex-var"
if [ ! -x "$linux_tool" ]; then
    step "Linux quorvex-var, the reference"
    (cd "$root" && cmake --preset ci >/dev/null && cmake --build --preset ci -j"$jobs" --target quorvex-var)
fi

for bits in $bitnesses; do
    step "Quorvex.dll and quorvex-var.exe, $bits-bit"
    prefix_dir="$work/wineprefix-$bits"
    wine="$(wine_for "$bits")"
    # the 64-bit suite registers the 32-bit build's files beside its own
    other=""
    if [ "$bits" = 64 ] && [[ " $bitnesses " == *" 32 "* ]]; then other="$work/build-32"; fi
    cmake -S "$root/scripts/windows" -B "$work/build-$bits" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DQUORVEX_WINDOWS_BITS="$bits" \
        -DCMAKE_BUILD_TYPE=Release -DQUORVEX_WERROR=ON \
        -DQUORVEX_WIN_PREFIX="$work/prefix-$bits" -DBOOST_LINK_DIR="$boost_dir" \
        -DLIBCSV_SOURCE_DIR="$libcsv_dir" -DQUORVEX_TOOL_HEADERS="$tool_headers" \
        -DQUORVEX_WINE="env;WINEPREFIX=$prefix_dir;WINEDEBUG=-all;$wine" \
        -DQUORVEX_WINEPREFIX="$prefix_dir" -DQUORVEX_WINE_BINARY="$wine" \
        -DQUORVEX_WINE64_BINARY="$wine64" -DQUORVEX_WINE32_BINARY="$wine32" \
        -DQUORVEX_OTHER_BUILD="$other" \
        -DQUORVEX_LINUX_TOOL="$linux_tool" >/dev/null
    cmake --build "$work/build-$bits" -j"$jobs"
done

# --- 4. tests ----------------------------------------------------------------
# Within a suite the tests share one prefix, one registry and one c:\temp
# and run one at a time; the two suites run side by side.
# Each prefix's server and Wine's own services stay up for the whole suite:
# otherwise they stop after every test's last program and start again with
# the next, and a program started while they stop may fail to start. They
# are started here with no terminal or pipe of a test, which would keep
# that test's output open for as long as they run.
step "Windows tests under Wine ($bitnesses-bit, side by side)"
stop_servers() {
    for bits in $bitnesses; do
        WINEPREFIX="$work/wineprefix-$bits" /usr/lib/wine/wineserver -k 2>/dev/null || true
    done
}
trap stop_servers EXIT
for bits in $bitnesses; do
    WINEPREFIX="$work/wineprefix-$bits" /usr/lib/wine/wineserver -p
    WINEPREFIX="$work/wineprefix-$bits" "$wine64" cmd /c exit </dev/null >/dev/null 2>&1
done
suites=()
for bits in $bitnesses; do
    ctest --test-dir "$work/build-$bits" --output-on-failure --timeout 600 \
        >"$work/tests-$bits.log" 2>&1 &
    suites+=("$bits:$!")
done
status=0
for suite in "${suites[@]}"; do
    bits="${suite%%:*}"
    if wait "${suite#*:}"; then result=passed; else result=FAILED; status=1; fi
    printf '\n---- %s-bit suite: %s\n' "$bits" "$result"
    cat "$work/tests-$bits.log"
done
stop_servers
trap - EXIT
step "done"
exit "$status"
