#!/usr/bin/env bash
# msi-upgrade.sh machine|user MSI NEXT_MSI NEXT_VERSION CLSID DOCUMENT
#
# Installs the project's MSI of the scope, then one built as the next
# version over it: the later one replaces the earlier (one entry stays, of
# the later version), it works, and removing it leaves nothing. Per
# machine a script uses the object; per user, where Wine's COM does not
# read the user's classes, the class key names the upgraded file and the
# tool is found once on the user's PATH and computes.
source "$(dirname "$0")/common.sh"

scope="$1" msi="$2" next="$3" next_version="$4" clsid="{$5}" document="$6"
if [ "$scope" = user ]; then
    name="Quorvex (per user)" classes='HKCU\Software\Classes'
else
    name="Quorvex" classes='HKLM\Software\Classes'
fi

# the installed products of that name, as "VERSION" lines (Windows keeps a
# per-user product's entry with the user or the machine: both are read)
installed() {
    local root
    for root in HKLM HKCU; do
        "$WINE" reg query "$root\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall" /s 2>/dev/null ||
            true
    done | tr -d '\r' | awk -v name="$name" '
        /^HKEY/ { found = ""; version = "" }
        /DisplayName[ \t]+REG_SZ/ { sub(/^[ \t]*DisplayName[ \t]+REG_SZ[ \t]+/, ""); found = ($0 == name) }
        /DisplayVersion[ \t]+REG_SZ/ { version = $NF }
        found && version { print version; found = ""; version = "" }'
}

installer_setup
run_msiexec "msiexec /i $(basename "$msi")" /i "$(windows_path "$msi")"
run_msiexec "msiexec /i $(basename "$next") over it" /i "$(windows_path "$next")"
entries="$(installed)"
if [ "$entries" = "$next_version" ]; then
    pass "one \"$name\" installed, version $next_version"
else
    fail "installed \"$name\" entries: $(tr '\n' ' ' <<<"$entries")(expected only $next_version)"
fi

if [ "$scope" = user ]; then
    server="$(value "$classes\\CLSID\\$clsid\\InprocServer32" "")" || server=""
    tool_folder="${server%\\Quorvex.dll}"
    [ -n "$server" ] && pass "the user's class key names $server" || fail "no user class key"
    count="$(user_path_value | tr ';' '\n' | sed 's/\\$//' | grep -cixF "$tool_folder" || true)"
    [ "$count" = 1 ] && pass "the user's PATH holds $tool_folder once" ||
        fail "the user's PATH holds $tool_folder $count times: '$(user_path_value)'"
    tool_computes "$document" "the upgraded tool computes from the user's PATH"
else
    script_computes "$document" "the upgraded component works"
fi

run_msiexec "msiexec /x $(basename "$next")" /x "$(windows_path "$next")"
[ -z "$(installed)" ] && pass "no \"$name\" entry is left" || fail "entries left: $(installed)"
expect_no_key "$classes\\CLSID\\$clsid"
finish
