#!/usr/bin/env bash
# lint-packages.sh DEB...: the Debian packages as Debian would take them.
#  - lintian finds no error and no warning (no tag needs an override);
#  - every package carries its copyright (machine-readable) and changelog
#    in /usr/share/doc/<package>/, man pages gzipped, and a description
#    whose lines are text (no ";" that a CMake list left behind);
#  - every executable is stripped and hardened: PIE, read-only relocations
#    bound at start, fortified functions.
set -euo pipefail

fail() { printf 'lint-packages: %s\n' "$*" >&2; exit 1; }
[ "$#" -gt 0 ] || fail "no package given"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

for deb in "$@"; do
    package="$(dpkg-deb --field "$deb" Package)"
    tree="$work/$package"
    dpkg-deb -x "$deb" "$tree"
    doc="$tree/usr/share/doc/$package"
    head -n1 "$doc/copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
        fail "$package: no machine-readable copyright"
    zcat "$doc/changelog.gz" | head -n1 | grep -q "($(dpkg-deb --field "$deb" Version))" ||
        fail "$package: the changelog has no entry for its version"
    if dpkg-deb --field "$deb" Description | grep -q '^ *;'; then
        fail "$package: a description line starts with ';'"
    fi
    if [ -d "$tree/usr/share/man" ] &&
        find "$tree/usr/share/man" -type f ! -name '*.gz' | grep -q .; then
        fail "$package: a man page is not gzipped"
    fi
    while IFS= read -r -d '' binary; do
        file -b "$binary" | grep -q 'ELF.*executable' || continue
        name="${binary#"$tree"}"
        file -b "$binary" | grep -q ', stripped' || fail "$package: $name is not stripped"
        readelf -h "$binary" | grep -q 'Type: *DYN' || fail "$package: $name is not PIE"
        readelf -d "$binary" | grep -q 'BIND_NOW' || fail "$package: $name is not bound at start"
        readelf -lW "$binary" | grep -q 'GNU_RELRO' || fail "$package: $name has no RELRO"
        nm -D "$binary" | grep -q '__.*_chk@' || fail "$package: $name calls no fortified function"
    done < <(find "$tree" -type f -perm -u+x -print0)

    lintian --fail-on error,warning --tag-display-limit 0 "$deb"
    echo "$package: lintian clean, copyright, changelog, man pages, hardening: ok"
done
