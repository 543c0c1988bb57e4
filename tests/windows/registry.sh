#!/usr/bin/env bash
# registry.sh register|unregister DLL CLSID LIBID IID APPID
#
# register: regsvr32 registers the DLL, and every key and value of the two
# registry scripts and of the type library is there, in the registry view
# of the DLL's bitness. unregister: regsvr32 /u removes them again and
# keeps the NoRemove keys.
source "$(dirname "$0")/common.sh"

mode="$1" dll="$2"
clsid="{$3}" libid="{$4}" iid="{$5}" appid="{$6}"
module="$(windows_path "$dll")"

class="HKCR\\CLSID\\$clsid"
case "$mode" in
register)
    # ForceRemove: whatever stood under the class key before goes.
    wine_run reg add "$class\\Stale" /ve /d stale /f >/dev/null
    if wine_run regsvr32 /s "$module"; then pass "regsvr32 $module"; else fail "regsvr32 $module"; fi

    # script 101
    expect_value "HKCR\\AppID\\$appid" "" "Quorvex"
    expect_value "HKCR\\AppID\\Quorvex.DLL" AppID "$appid"
    # script 102
    expect_value "HKCR\\Quorvex.VaR.1" "" "VaR Class"
    expect_value "HKCR\\Quorvex.VaR.1\\CLSID" "" "$clsid"
    expect_value "HKCR\\Quorvex.VaR" "" "VaR Class"
    expect_value "HKCR\\Quorvex.VaR\\CLSID" "" "$clsid"
    expect_value "HKCR\\Quorvex.VaR\\CurVer" "" "Quorvex.VaR.1"
    expect_value "$class" "" "VaR Class"
    expect_value "$class" AppID "$appid"
    expect_value "$class\\ProgID" "" "Quorvex.VaR.1"
    expect_value "$class\\VersionIndependentProgID" "" "Quorvex.VaR"
    expect_key "$class\\Programmable"
    expect_value "$class\\InprocServer32" "" "$module"
    expect_value "$class\\InprocServer32" ThreadingModel "Apartment"
    expect_value "$class\\TypeLib" "" "$libid"
    expect_no_key "$class\\Stale"
    # the type library, and IVaR for the automation marshaler
    expect_value "HKCR\\TypeLib\\$libid\\1.0" "" "Quorvex 1.0 Type Library"
    expect_value "HKCR\\TypeLib\\$libid\\1.0\\0\\$(typelib_platform)" "" "$module"
    if [ "$BITS" = 32 ]; then
        # the 32-bit view only: a 64-bit host finds no class it cannot load
        if has_key "$class" 64; then fail "$class is in the 64-bit view"; else
            pass "$class is in the 32-bit view only"; fi
    fi
    expect_value "HKCR\\Interface\\$iid" "" "IVaR"
    expect_value "HKCR\\Interface\\$iid\\ProxyStubClsid32" "" "{00020424-0000-0000-C000-000000000046}"
    expect_value "HKCR\\Interface\\$iid\\TypeLib" "" "$libid"
    ;;
unregister)
    if wine_run regsvr32 /s /u "$module"; then pass "regsvr32 /u $module"; else fail "regsvr32 /u $module"; fi
    for key in "HKCR\\AppID\\$appid" "HKCR\\AppID\\Quorvex.DLL" "HKCR\\Quorvex.VaR.1" \
               "HKCR\\Quorvex.VaR" "$class" "HKCR\\TypeLib\\$libid" "HKCR\\Interface\\$iid"; do
        expect_no_key "$key"
    done
    # NoRemove
    expect_key "HKCR\\AppID"
    expect_key "HKCR\\CLSID"
    ;;
*)
    echo "usage: registry.sh register|unregister DLL CLSID LIBID IID APPID" >&2
    exit 2
    ;;
esac
finish
