#!/usr/bin/env bash
# msi.sh MSI CLSID LIBID IID APPID DOCUMENT
#
# msiexec /i installs Quorvex.dll under Program Files and registers it for
# the machine, so that a script can use it; msiexec /x removes the file,
# its folder and every key again.
source "$(dirname "$0")/common.sh"

msi="$1" clsid="{$2}" libid="{$3}" iid="{$4}" appid="{$5}" document="$6"
if [ "$BITS" = 32 ]; then
    folder="$WINEPREFIX/drive_c/Program Files (x86)/Quorvex"
    installed='C:\Program Files (x86)\Quorvex\Quorvex.dll'
else
    folder="$WINEPREFIX/drive_c/Program Files/Quorvex"
    installed='C:\Program Files\Quorvex\Quorvex.dll'
fi
machine='HKLM\Software\Classes'
keys=("CLSID\\$clsid" "Quorvex.VaR" "Quorvex.VaR.1" "AppID\\$appid" "AppID\\Quorvex.DLL"
      "TypeLib\\$libid" "Interface\\$iid")

msiexec() { "$WINE64" msiexec "$@" /qn; }

if msiexec /i "$(windows_path "$msi")"; then pass "msiexec /i $(basename "$msi")"; else fail "msiexec /i $(basename "$msi")"; fi
[ -f "$folder/Quorvex.dll" ] && pass "installed as $installed" || fail "no $installed"
class="$machine\\CLSID\\$clsid"
expect_value "$class" "" "VaR Class"
expect_value "$class\\InprocServer32" "" "$installed"
expect_value "$class\\InprocServer32" ThreadingModel "Apartment"
expect_key "$class\\Programmable"
expect_value "$machine\\Quorvex.VaR\\CurVer" "" "Quorvex.VaR.1"
expect_value "$machine\\TypeLib\\$libid\\1.0\\0\\$(typelib_platform)" "" "$installed"
expect_value "$machine\\Interface\\$iid\\ProxyStubClsid32" "" "{00020424-0000-0000-C000-000000000046}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp "$document" "$work/document.xml"
cat >"$work/create.vbs" <<'VBS'
Dim o : Set o = CreateObject("Quorvex.VaR")
WScript.Echo "result " & o.ParametricVaR("document.xml")
VBS
set +e
(cd "$work" && wine_run "$(cscript_exe)" //nologo create.vbs >"$work/stdout" 2>&1)
set -e
grep -qxF 'result c:\temp\VaR.txt' <(tr -d '\r' <"$work/stdout") &&
    pass "a script uses the installed component" ||
    fail "a script cannot use the installed component: $(tr -d '\r' <"$work/stdout" | tail -n 2)"

if msiexec /x "$(windows_path "$msi")"; then pass "msiexec /x"; else fail "msiexec /x"; fi
[ ! -e "$folder" ] && pass "the folder is gone" || fail "$folder is still there"
for key in "${keys[@]}"; do expect_no_key "$machine\\$key"; done
finish
