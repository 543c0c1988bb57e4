#!/usr/bin/env bash
# ado-stand-in.sh STAND_IN_TLB
#
# Registers the stand-in of ADO 6.1's type library in the tests' prefix:
# Wine carries ADO 2.8 only, while the component's type library refers to
# ADO 6.1 (locale 1033), which Windows has had since Windows 7. With it,
# _Recordset in IVaR's signatures resolves under Wine as on Windows: late
# binding through the type library and the automation marshaler.
source "$(dirname "$0")/common.sh"

stand_in="$(windows_path "$1")"
[ -f "$1" ] || { fail "no stand-in $1"; finish; }
key='HKLM\Software\Classes\TypeLib\{B691E011-1797-432E-907A-4D8C69339129}\6.1'
for view in 64 32; do
    for platform in win32 win64; do
        "$WINE64" reg add "$key\\0\\$platform" /ve /d "$stand_in" /f /reg:$view >/dev/null
    done
    "$WINE64" reg add "$key" /ve /d "ADO 6.1 (stand-in for the tests)" /f /reg:$view >/dev/null
    "$WINE64" reg add "$key\\FLAGS" /ve /d 0 /f /reg:$view >/dev/null
done
expect_value "$key\\0\\$(typelib_platform)" "" "$stand_in"
finish
