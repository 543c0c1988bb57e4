#!/usr/bin/env bash
# side-by-side.sh DLL64 DLL32 CLIENT64 CLIENT32 MSI64 MSI32 USER_MSI64 USER_MSI32 CLSID LIBID IID APPID DOCUMENT
#
# Both bitnesses registered at once, and either removed first: by regsvr32
# per machine and per user, and by the two installers of each scope. After every step a
# client of each bitness reads the keys its registry view shows and, per
# machine, creates "Quorvex.VaR" in its process and computes the document:
# a registered bitness works and has all its keys, an unregistered one
# finds no class, and the keys both share stay while either is
# registered, with the type library's HELPDIR at the remaining file's
# folder. Exits 77 (skipped) when the other bitness is not built.
source "$(dirname "$0")/common.sh"

dll64="$1" dll32="$2" client64="$3" client32="$4" msi64="$5" msi32="$6"
user_msi64="$7" user_msi32="$8"
clsid="{$9}" libid="{${10}}" iid="{${11}}" appid="{${12}}" document="${13}"
: "${WINE32:=/usr/lib/wine/wine}"
for file in "$dll32" "$client32" "$msi32" "$user_msi32"; do
    [ -f "$file" ] || { echo "skipped: the 32-bit build has no $file"; exit 77; }
done

installer_setup
doc="$(windows_path "$document")"

loader() { if [ "$1" = 64 ]; then echo "$WINE64"; else echo "$WINE32"; fi; }
client() { if [ "$1" = 64 ]; then echo "$client64"; else echo "$client32"; fi; }
platform() { echo "win$1"; }
other() { if [ "$1" = 64 ]; then echo 32; else echo 64; fi; }

# The registration of one bitness in one way: "machine", "user", "msi" or
# "user-msi".
# paths[b] is the file that bitness registers.
declare -A paths
local_data="$("$WINE64" cmd /c echo '%LOCALAPPDATA%' 2>/dev/null | tr -d '\r')"
act() { # WAY register|unregister BITS
    local way="$1" what="$2" bits="$3" file
    case "$way" in
    machine | user)
        file="$(windows_path "$( [ "$bits" = 64 ] && echo "$dll64" || echo "$dll32")")"
        local flags=(/s)
        [ "$what" = unregister ] && flags+=(/u)
        [ "$way" = user ] && flags+=(/n /i:user)
        "$(loader "$bits")" regsvr32 "${flags[@]}" "$file"
        paths[$bits]="$file"
        ;;
    msi)
        # msiexec of the package's bitness: the 32-bit one writes the keys
        # both share where a 32-bit package's keys go on Windows (Wine's
        # 64-bit msiexec would keep a 32-bit view copy of the ProgIDs)
        file="$(windows_path "$( [ "$bits" = 64 ] && echo "$msi64" || echo "$msi32")")"
        msiexec_by "$(loader "$bits")" "$( [ "$what" = register ] && echo /i || echo /x)" "$file"
        if [ "$bits" = 64 ]; then paths[64]='C:\Program Files\Quorvex\Quorvex.dll'; else
            paths[32]='C:\Program Files (x86)\Quorvex\Quorvex.dll'; fi
        ;;
    user-msi)
        file="$(windows_path "$( [ "$bits" = 64 ] && echo "$user_msi64" || echo "$user_msi32")")"
        msiexec_by "$(loader "$bits")" "$( [ "$what" = register ] && echo /i || echo /x)" "$file"
        if [ "$bits" = 64 ]; then paths[64]="$local_data\Programs\Quorvex-x64\Quorvex.dll"; else
            paths[32]="$local_data\Programs\Quorvex-x86\Quorvex.dll"; fi
        ;;
    esac
}

# The user's class folders that the registrations may create and must
# leave as they found them.
parents_before=()
for parent in CLSID AppID TypeLib Interface; do
    has_key "HKCU\\Software\\Classes\\$parent" 64 && parents_before+=("$parent")
done

# Whether the user's class keys are one key for both views (Wine; Windows
# keeps the 32-bit ones under Wow6432Node).
probe_key='HKCU\Software\Classes\CLSID\{6C0D4C11-93E5-4F0C-A4E6-57A2B1D2E0F9}'
"$WINE64" reg add "$probe_key" /ve /d probe /f /reg:32 >/dev/null
user_views=separate
"$WINE64" reg query "$probe_key" /reg:64 >/dev/null 2>&1 && user_views=shared
"$WINE64" reg delete "$probe_key" /f /reg:32 >/dev/null 2>&1 || true
"$WINE64" reg delete "$probe_key" /f /reg:64 >/dev/null 2>&1 || true
[[ " ${parents_before[*]} " == *" CLSID "* ]] ||
    "$WINE64" reg delete 'HKCU\Software\Classes\CLSID' /f >/dev/null 2>&1 || true

# expected[KEY] for one view: "= TEXT", ": no key", or "*" (not checked)
declare -A expected
shared_key() { # KEY TEXT VIEW: kept for any registered bitness
    if [ -n "${registered[$3]:-}" ]; then expected[$1]="= $2"
    elif [ "${#registered[@]}" -gt 0 ]; then expected[$1]='*'
    else expected[$1]=': no key'; fi
}
expect_view() { # WAY VIEW
    local way="$1" view="$2" root b
    expected=()
    case "$way" in
    user | user-msi) root='HKCU\Software\Classes' ;;
    *) root='HKLM\Software\Classes' ;;
    esac
    shared_key "$root\\Quorvex.VaR\\CLSID" "$clsid" "$view"
    shared_key "$root\\Quorvex.VaR.1\\CLSID" "$clsid" "$view"
    shared_key "$root\\Quorvex.VaR\\CurVer" "Quorvex.VaR.1" "$view"
    shared_key "$root\\AppID\\$appid" "Quorvex" "$view"
    shared_key "$root\\AppID\\Quorvex.DLL|AppID" "$appid" "$view"
    shared_key "$root\\TypeLib\\$libid\\1.0" "Quorvex 1.0 Type Library" "$view"
    shared_key "$root\\Interface\\$iid\\TypeLib" "$libid" "$view"
    # each registered file's platform entry, in the one shared type library
    for b in 64 32; do
        if [ -n "${registered[$b]:-}" ]; then
            expected["$root\\TypeLib\\$libid\\1.0\\0\\$(platform "$b")"]="= ${paths[$b]}"
        else
            expected["$root\\TypeLib\\$libid\\1.0\\0\\$(platform "$b")"]=': no key'
        fi
    done
    # HELPDIR: with one file left, registered by regsvr32, its folder (the
    # installers' shared component keeps the folder of the first product)
    local help="$root\\TypeLib\\$libid\\1.0\\HELPDIR" left=("${!registered[@]}")
    if [ "${way#*msi}" = "$way" ] && [ "${#left[@]}" = 1 ]; then
        expected[$help]="= ${paths[${left[0]}]%\\*}"
    fi
    # the class key of this view
    local class="$root\\CLSID\\$clsid\\InprocServer32" owner="$view"
    if [ "$way" = user ] && [ "$user_views" = shared ]; then
        # one key: the last registration's, while that one stays
        owner="$last"
    fi
    if [ "$way" = user-msi ] && [ "$user_views" = shared ]; then
        # one key, whose values either product's removal takes with it,
        # as it does the interface's: not checked where the views are one
        expected[$class]='*'
        expected["$class|ThreadingModel"]='*'
        expected["$root\\Interface\\$iid\\TypeLib"]='*'
    elif [ -n "${registered[$owner]:-}" ]; then
        expected[$class]="= ${paths[$owner]}"
        expected["$class|ThreadingModel"]="= Apartment"
    else
        expected[$class]=': no key'
        expected["$class|ThreadingModel"]=': no key'
    fi
    # a per-user registration reaches nothing of the machine's
    if [ "$way" != machine ] && [ "$way" != msi ]; then
        expected["HKLM\\Software\\Classes\\CLSID\\$clsid\\InprocServer32"]=': no key'
        expected["HKLM\\Software\\Classes\\Quorvex.VaR\\CLSID"]=': no key'
    fi
}

check_step() { # WAY LABEL
    local way="$1" label="$2" view key line got out
    for view in 64 32; do
        expect_view "$way" "$view"
        out="$work/probe-$view"
        (cd "$work" && "$(loader "$view")" "$(client "$view")" --probe "$doc" "${!expected[@]}" \
            >"$out.crlf" 2>"$work/stderr") || { fail "$label: the $view-bit client did not run"; continue; }
        tr -d '\r' <"$out.crlf" >"$out"
        local wrong=0
        for key in "${!expected[@]}"; do
            [ "${expected[$key]}" = '*' ] && continue
            line="$(grep -F -x -m1 "probe $key${expected[$key]/#=/ =}" "$out" || true)"
            if [ -z "$line" ]; then
                got="$(grep -F -m1 -e "probe $key =" -e "probe $key:" "$out" || true)"
                got="${got#"probe "}"
                fail "$label, $view-bit view: $key: expected '${expected[$key]}', got '${got#"$key"}'"
                wrong=1
            fi
        done
        [ "$wrong" = 0 ] && pass "$label, $view-bit view: every key as expected"
        # Wine's COM does not read the user's classes: per user the keys
        # are the check, per machine the object itself
        [ "$way" = user ] || [ "$way" = user-msi ] && continue
        got="$(sed -n 's/^probe object: //p' "$out")"
        if [ -n "${registered[$view]:-}" ]; then
            [ "$got" = computed ] && pass "$label: the $view-bit client creates the object and computes" ||
                fail "$label: the $view-bit client cannot use the object: $got"
        else
            [[ "$got" == "HRESULT 0x800401f3" || "$got" == "HRESULT 0x80040154" ]] &&
                pass "$label: the $view-bit client finds no class" ||
                fail "$label: the $view-bit client, unregistered: $got"
        fi
    done
}

# WAY and its steps: rN/uN register/unregister bitness N
sequences=(
    "machine r64 r32 u32 u64" "machine r64 r32 u64 u32"
    "machine r32 r64 u32 u64" "machine r32 r64 u64 u32"
    "user r64 r32 u32 u64" "user r64 r32 u64 u32"
    "user r32 r64 u32 u64" "user r32 r64 u64 u32"
    "msi r64 r32 u32 u64" "msi r32 r64 u64 u32"
    "user-msi r64 r32 u32 u64" "user-msi r32 r64 u64 u32"
)
for sequence in "${sequences[@]}"; do
    read -r way steps <<<"$sequence"
    declare -A registered=()
    last=
    done_steps=
    for step in $steps; do
        bits="${step#?}"
        done_steps="${done_steps:+$done_steps }$step"
        label="$way: $done_steps"
        if [ "${step:0:1}" = r ]; then
            if act "$way" register "$bits"; then pass "$label"; else fail "$label: failed"; fi
            registered[$bits]=1
            last="$bits"
        else
            if act "$way" unregister "$bits"; then pass "$label"; else fail "$label: failed"; fi
            unset "registered[$bits]"
        fi
        check_step "$way" "$label"
    done
done

# the per-user unregistrations leave no class folder they made
for parent in CLSID AppID TypeLib Interface; do
    [[ " ${parents_before[*]} " == *" $parent "* ]] && continue
    if has_key "HKCU\\Software\\Classes\\$parent" 64; then
        fail "HKCU\\Software\\Classes\\$parent is left, made by a registration"
    else
        pass "no HKCU\\Software\\Classes\\$parent left"
    fi
done
finish
