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

# the installers' PATH entry: Wine's msi leaves a ";" behind at each removal
path_before="$(machine_path_value)"
trap 'restore_machine_path "$path_before"' EXIT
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

work="$(mktemp -d)"
trap 'rm -rf "$work"; restore_machine_path "$path_before"' EXIT
cp "$document" "$work/document.xml"
cat >"$work/create.vbs" <<'VBS'
Dim o : Set o = CreateObject("Quorvex.VaR")
WScript.Echo "result " & o.ParametricVaR("document.xml")
VBS
set +e
(cd "$work" && wine_run "$(cscript_exe)" //nologo create.vbs >"$work/stdout" 2>&1)
set -e
grep -qxF 'result c:\temp\VaR.txt' <(tr -d '\r' <"$work/stdout") &&
    pass "the upgraded component works" ||
    fail "the upgraded component does not work: $(tr -d '\r' <"$work/stdout" | tail -n 2)"

msiexec /x "$(windows_path "$next")" && pass "msiexec /x $(basename "$next")" ||
    fail "msiexec /x $(basename "$next")"
[ -z "$(installed)" ] && pass "no Quorvex entry is left" || fail "entries left: $(installed)"
expect_no_key "HKLM\\Software\\Classes\\CLSID\\$clsid"
finish
