#!/usr/bin/env bash
# msi-upgrade.sh MSI NEXT_MSI NEXT_VERSION CLSID DOCUMENT
#
# Installs the project's MSI, then one built as the next version over it:
# the later one replaces the earlier (one "Quorvex" entry stays, of the
# later version), the object works, and removing it leaves nothing.
source "$(dirname "$0")/common.sh"

msi="$1" next="$2" next_version="$3" clsid="{$4}" document="$5"
uninstall='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'

msiexec() { "$WINE64" msiexec "$@" /qn; }
# the installed products named Quorvex, as "VERSION" lines
installed() {
    "$WINE" reg query "$uninstall" /s 2>/dev/null | tr -d '\r' | awk '
        /^HKEY/ { name = ""; version = "" }
        /DisplayName[ \t]+REG_SZ[ \t]+Quorvex$/ { name = 1 }
        /DisplayVersion[ \t]+REG_SZ/ { version = $NF }
        name && version { print version; name = ""; version = "" }'
}

installer_setup
msiexec /i "$(windows_path "$msi")" && pass "msiexec /i $(basename "$msi")" ||
    fail "msiexec /i $(basename "$msi")"
msiexec /i "$(windows_path "$next")" && pass "msiexec /i $(basename "$next") over it" ||
    fail "msiexec /i $(basename "$next")"
entries="$(installed)"
if [ "$entries" = "$next_version" ]; then
    pass "one Quorvex installed, version $next_version"
else
    fail "installed Quorvex entries: $(tr '\n' ' ' <<<"$entries")(expected only $next_version)"
fi

script_computes "$document" "the upgraded component works"

msiexec /x "$(windows_path "$next")" && pass "msiexec /x $(basename "$next")" ||
    fail "msiexec /x $(basename "$next")"
[ -z "$(installed)" ] && pass "no Quorvex entry is left" || fail "entries left: $(installed)"
expect_no_key "HKLM\\Software\\Classes\\CLSID\\$clsid"
finish
