#!/usr/bin/env bash
# per-user.sh DLL CLSID LIBID IID APPID DOCUMENT
#
# regsvr32 /n /i:user registers the component for the current user only:
# its keys are under HKCU\Software\Classes and none under HKLM; a script
# then creates the object. /u /n /i:user removes the keys again, and the
# class folders it made.
source "$(dirname "$0")/common.sh"

dll="$1" clsid="{$2}" libid="{$3}" iid="{$4}" appid="{$5}" document="$6"
module="$(windows_path "$dll")"
user='HKCU\Software\Classes'
machine='HKLM\Software\Classes'
component_keys

# none of the component's keys in either view of the machine's classes
no_machine_keys() {
    local key view
    for key in "${keys[@]}"; do
        for view in "$BITS" 64; do
            if has_key "$machine\\$key" "$view"; then fail "$1: $machine\\$key ($view-bit view) exists"; else
                pass "$1: no $machine\\$key ($view-bit view)"; fi
        done
    done
}

no_machine_keys "before"
# the folders of the user's classes that the registration may make
parents_before=" "
for parent in CLSID AppID TypeLib Interface; do
    has_key "$user\\$parent" && parents_before+="$parent "
done
if wine_run regsvr32 /s /n /i:user "$module"; then pass "regsvr32 /n /i:user"; else fail "regsvr32 /n /i:user"; fi
expect_value "$user\\CLSID\\$clsid\\InprocServer32" "" "$module"
expect_value "$user\\CLSID\\$clsid\\InprocServer32" ThreadingModel "Apartment"
expect_value "$user\\Quorvex.VaR\\CLSID" "" "$clsid"
expect_value "$user\\AppID\\$appid" "" "Quorvex"
expect_value "$user\\TypeLib\\$libid\\1.0\\0\\$(typelib_platform)" "" "$module"
expect_value "$user\\Interface\\$iid" "" "IVaR"
no_machine_keys "registered for the user"

expect_value "$user\\Interface\\$iid\\ProxyStubClsid32" "" "{00020424-0000-0000-C000-000000000046}"

# The per-user registration is enough to create and call the object where
# HKCR shows the user's classes over the machine's, as Windows does; Wine's
# HKCR is the machine's classes alone, so there the creation is not tried.
"$WINE" reg add "$user\\QuorvexProbe" /ve /d probe /f >/dev/null
merged=no
has_key 'HKCR\QuorvexProbe' && merged=yes
"$WINE" reg delete "$user\\QuorvexProbe" /f >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp "$document" "$work/document.xml"
cat >"$work/create.vbs" <<'VBS'
Dim o : Set o = CreateObject("Quorvex.VaR")
WScript.Echo "result " & o.ParametricVaR("document.xml")
VBS
if [ "$merged" = yes ]; then
    set +e
    (cd "$work" && wine_run "$(cscript_exe)" //nologo create.vbs >"$work/stdout" 2>&1)
    set -e
    grep -qxF 'result c:\temp\VaR.txt' <(tr -d '\r' <"$work/stdout") &&
        pass "a script creates and calls the per-user object" ||
        fail "a script cannot use the per-user object: $(tr -d '\r' <"$work/stdout" | tail -n 2)"
else
    echo "note: this Wine's HKCR does not show HKCU\Software\Classes; the object is not created from it"
fi

if wine_run regsvr32 /s /u /n /i:user "$module"; then pass "regsvr32 /u /n /i:user"; else fail "regsvr32 /u /n /i:user"; fi
for key in "${keys[@]}"; do expect_no_key "$user\\$key"; done
# and no folder it made, left empty
for parent in CLSID AppID TypeLib Interface; do
    [[ "$parents_before" == *" $parent "* ]] || expect_no_key "$user\\$parent"
done
no_machine_keys "removed"
finish
