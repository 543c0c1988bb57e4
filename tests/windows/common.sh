# Shared by the Windows test scripts. Expects WINEPREFIX and WINE (the
# wine64 binary) in the environment; the tests' CMakeLists sets both.
set -euo pipefail

: "${WINEPREFIX:?the Wine prefix of the tests}"
: "${WINE:?the wine64 binary}"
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

# The Windows path of a file of this machine (Wine maps / to Z:).
windows_path() { printf 'Z:%s' "$(realpath -m "$1" | tr / '\\')"; }

# c:\temp\VaR.txt as a path of this machine
result_file() { printf '%s/drive_c/temp/VaR.txt' "$WINEPREFIX"; }

# Text with LF line ends as a Windows text stream writes it: CR LF.
crlf() { perl -pe 's/\n/\r\n/' "$1"; }
