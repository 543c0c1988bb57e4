# Shared by the Windows test scripts. Expects WINEPREFIX, WINE (the Wine
# loader of the tested bitness), WINE64 and BITS (64 or 32) in the
# environment; the tests' CMakeLists sets them.
set -euo pipefail

: "${WINEPREFIX:?the Wine prefix of the tests}"
: "${WINE:?the Wine loader of this bitness}"
: "${WINE64:=/usr/lib/wine/wine64}"
: "${BITS:=64}"
export WINEDEBUG=-all

failures=0
pass() { printf 'ok    %s\n' "$*"; }
fail() { printf 'FAIL  %s\n' "$*"; failures=$((failures + 1)); }
finish() {
    if [ "$failures" -gt 0 ]; then
        printf '%d check(s) failed\n' "$failures"
        exit 1
    fi
}

wine_run() { "$WINE" "$@"; }

# cscript of the tested bitness: the 32-bit one lives in syswow64
cscript_exe() {
    if [ "$BITS" = 32 ]; then echo 'c:\windows\syswow64\cscript.exe'; else echo cscript; fi
}

# The type library's platform key.
typelib_platform() { if [ "$BITS" = 32 ]; then echo win32; else echo win64; fi; }

# The Windows path of a file of this machine (Wine maps / to Z:).
windows_path() { printf 'Z:%s' "$(realpath -m "$1" | tr / '\\')"; }

# c:\temp\VaR.txt as a path of this machine
result_file() { printf '%s/drive_c/temp/VaR.txt' "$WINEPREFIX"; }

# Text with LF line ends as a Windows text stream writes it: CR LF.
crlf() { perl -pe 's/\n/\r\n/' "$1"; }

# The registry as the tested bitness's programs see it: its reg.exe (the
# 32-bit one sees the 32-bit view), or with a last argument 64 the 64-bit
# reg.exe and view.
reg_exe() { if [ "${1:-}" = 64 ]; then echo "$WINE64"; else echo "$WINE"; fi; }

# has_key KEY [64]: whether the key is there
has_key() { "$(reg_exe "${2:-}")" reg query "$1" >/dev/null 2>&1; }

# value KEY NAME [64]: the string value NAME of KEY ("" for the default)
value() {
    local out loader
    loader="$(reg_exe "${3:-}")"
    if [ -z "$2" ]; then
        out="$("$loader" reg query "$1" /ve 2>/dev/null)" || return 1
    else
        out="$("$loader" reg query "$1" /v "$2" 2>/dev/null)" || return 1
    fi
    printf '%s\n' "$out" | tr -d '\r' | sed -n 's/^    .*REG_SZ    //p' | head -n 1
}

expect_value() { # KEY NAME EXPECTED
    local got
    if ! got="$(value "$1" "$2")"; then
        fail "$1 [${2:-(default)}] is missing"
    elif [ "$got" != "$3" ]; then
        fail "$1 [${2:-(default)}] is '$got', expected '$3'"
    else
        pass "$1 [${2:-(default)}] = '$3'"
    fi
}
expect_key() { if has_key "$1"; then pass "$1 exists"; else fail "$1 is missing"; fi; }
expect_no_key() { if has_key "$1"; then fail "$1 is still there"; else pass "$1 is gone"; fi; }

# The machine's PATH as the registry holds it (a REG_EXPAND_SZ, unexpanded).
machine_environment='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'
machine_path_value() {
    "$WINE64" reg query "$machine_environment" /v PATH 2>/dev/null | tr -d '\r' |
        sed -n 's/^ *PATH *REG_[A-Z_]*SZ *//p'
}
# Puts the PATH an installer test found back: Wine's msi leaves the ";" of
# each entry it removes, and empty entries stop Wine's cmd from finding
# programs further on, so they must not pile up in the tests' prefix.
restore_machine_path() { # VALUE
    [ "$(machine_path_value)" = "$1" ] && return
    "$WINE64" reg add "$machine_environment" /v PATH /t REG_EXPAND_SZ /d "$1" /f >/dev/null
}

# The user's PATH, which a per-user installation extends: its value, and
# as a state to put back ("-" when there is none, "=VALUE" otherwise).
user_environment='HKCU\Environment'
user_path_value() {
    "$WINE64" reg query "$user_environment" /v PATH 2>/dev/null | tr -d '\r' |
        sed -n 's/^ *PATH *REG_[A-Z_]*SZ *//p'
}
user_path_state() {
    if "$WINE64" reg query "$user_environment" /v PATH >/dev/null 2>&1; then
        printf '=%s' "$(user_path_value)"
    else
        printf -
    fi
}
restore_user_path() { # STATE
    [ "$(user_path_state)" = "$1" ] && return
    if [ "$1" = - ]; then
        "$WINE64" reg delete "$user_environment" /v PATH /f >/dev/null
    else
        "$WINE64" reg add "$user_environment" /v PATH /t REG_EXPAND_SZ /d "${1#=}" /f >/dev/null
    fi
}

# The installer tests' set-up: a scratch folder $work, and the machine's
# PATH and the user's as the test found them ($path_before,
# $user_path_before); on any exit the folder goes and both are put back,
# so that a failing check leaves neither behind.
installer_setup() {
    work="$(mktemp -d)"
    path_before="$(machine_path_value)"
    user_path_before="$(user_path_state)"
    trap 'rm -rf "$work"; restore_machine_path "$path_before"; restore_user_path "$user_path_before"' EXIT
}

# Whether a script of the tested bitness creates "Quorvex.VaR" and computes
# DOCUMENT in $work: passes or fails with LABEL.
script_computes() { # DOCUMENT LABEL
    cp "$1" "$work/document.xml"
    cat >"$work/create.vbs" <<'VBS'
Dim o : Set o = CreateObject("Quorvex.VaR")
WScript.Echo "result " & o.ParametricVaR("document.xml")
VBS
    set +e
    (cd "$work" && wine_run "$(cscript_exe)" //nologo create.vbs >"$work/stdout" 2>&1)
    set -e
    if grep -qxF 'result c:\temp\VaR.txt' <(tr -d '\r' <"$work/stdout"); then
        pass "$2"
    else
        fail "failed: $2: $(tr -d '\r' <"$work/stdout" | tail -n 2)"
    fi
}

# Whether a new cmd finds quorvex-var through the PATH and computes DOCUMENT
# in $work: passes or fails with LABEL.
tool_computes() { # DOCUMENT LABEL
    cp "$1" "$work/document.xml"
    rm -f "$work/tool.txt"
    set +e
    (cd "$work" && wine_run cmd /c "quorvex-var -o tool.txt document.xml" >"$work/tool.stdout" 2>&1)
    set -e
    if [ -s "$work/tool.txt" ]; then
        pass "$2"
    else
        fail "failed: $2: $(tr -d '\r' <"$work/tool.stdout" | tail -n 2)"
    fi
}

# msiexec_by LOADER ARGUMENTS...: msiexec of that loader's bitness, quiet,
# with its status; when it fails, the end of its verbose log follows its
# output. When Wine cannot start a program it hands the name to its shell,
# which prints "ShellExecuteEx failed" and exits 1: msiexec did not run
# then, and is started again, up to three times in all.
msiexec_by() {
    local loader="$1" attempt status output="$work/msiexec.out" log="$work/msiexec.log"
    shift
    for attempt in 1 2 3; do
        status=0
        rm -f "$log"
        "$loader" msiexec "$@" /qn /l*v "$(windows_path "$log")" >"$output" 2>&1 || status=$?
        cat "$output"
        if [ "$status" != 0 ]; then
            if [ -s "$log" ]; then
                printf 'msiexec %s: status %d; the end of its log:\n' "$*" "$status"
                tr -d '\r' <"$log" | tail -n 25
            else
                printf 'msiexec %s: status %d, and no log\n' "$*" "$status"
            fi
        fi
        if [ "$status" != 1 ] || ! grep -q 'ShellExecuteEx failed' "$output"; then
            return "$status"
        fi
        printf 'note  Wine did not start msiexec %s (attempt %d)\n' "$*" "$attempt"
        sleep 1
    done
    return 1
}
# The installer tests' msiexec: by the 64-bit loader.
msiexec() { msiexec_by "$WINE64" "$@"; }
# run_msiexec LABEL ARGUMENTS...: passes, or fails with msiexec's status
run_msiexec() {
    local label="$1" status=0
    shift
    msiexec "$@" || status=$?
    if [ "$status" = 0 ]; then pass "$label"; else fail "$label: status $status"; fi
}

# The component's keys under a classes root, into the array `keys`, from
# the test's $clsid, $appid, $libid and $iid.
component_keys() {
    keys=("CLSID\\$clsid" "Quorvex.VaR" "Quorvex.VaR.1" "AppID\\$appid" "AppID\\Quorvex.DLL"
          "TypeLib\\$libid" "Interface\\$iid")
}
