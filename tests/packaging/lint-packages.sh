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
    [ -f "$doc/copyright" ] && [ "$(head -n1 "$doc/copyright")" = \
        'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ] ||
        fail "$package: no machine-readable copyright"
    grep -qF "($(dpkg-deb --field "$deb" Version))" <<<"$(zcat "$doc/changelog.gz" | head -n1)" ||
        fail "$package: the changelog has no entry for its version"
    if grep -q '^ *;' <<<"$(dpkg-deb --field "$deb" Description)"; then
        fail "$package: a description line starts with ';'"
    fi
    if [ -d "$tree/usr/share/man" ] &&
        [ -n "$(find "$tree/usr/share/man" -type f ! -name '*.gz')" ]; then
        fail "$package: a man page is not gzipped"
    fi
    while IFS= read -r -d '' binary; do
        # each tool's whole output first: grep -q would close the pipe under pipefail
        kind="$(file -b "$binary")"
        [[ "$kind" == ELF*executable* ]] || continue
        name="${binary#"$tree"}"
        [[ "$kind" == *", stripped"* ]] || fail "$package: $name is not stripped"
        grep -q 'Type: *DYN' <<<"$(readelf -h "$binary")" || fail "$package: $name is not PIE"
        grep -q 'BIND_NOW' <<<"$(readelf -d "$binary")" ||
            fail "$package: $name is not bound at start"
        grep -q 'GNU_RELRO' <<<"$(readelf -lW "$binary")" || fail "$package: $name has no RELRO"
        grep -q '__.*_chk@' <<<"$(nm -D "$binary")" ||
            fail "$package: $name calls no fortified function"
    done < <(find "$tree" -type f -perm -u+x -print0)

    lintian --fail-on error,warning --tag-display-limit 0 "$deb"
    echo "$package: lintian clean, copyright, changelog, man pages, hardening: ok"
done
