#!/usr/bin/env bash
# image.sh DLL LINK_MAP OBJDUMP
#
# The file as it ships: stripped, with a load-configuration directory, the
# five exports, and no thread-local object with a destructor (whose
# registration would keep the file loaded until a thread's exit and unload
# it there, under the loader lock).
source "$(dirname "$0")/common.sh"

dll="$1" map="$2" objdump="$(command -v "$3")"
headers="$("$objdump" -p "$dll")"
if "$objdump" -t "$dll" | grep -q '^\[ *[0-9]*\]'; then fail "the file has a symbol table"; else
    pass "the file is stripped ($(stat -c %s "$dll") bytes)"; fi
# The linker fills the directory from the file's _load_config_used when
# it knows that structure; the binutils of Debian 12 (2.40) does not.
linker="$(dirname "$objdump")/$(basename "$objdump" | sed 's/objdump$/ld/')"
load_config="$(grep -E '^Entry a ' <<<"$headers" || true)"
if [ -n "$load_config" ] && ! grep -qE '^Entry a 0+ 0+ ' <<<"$load_config"; then
    pass "load configuration directory: $load_config"
elif ! grep -q '_load_config_used' "$linker" 2>/dev/null; then
    pass "no load configuration directory: this linker ($("$linker" --version | head -n 1)) sets none"
else
    fail "no load configuration directory although the linker knows it ($load_config)"
fi
for export in DllCanUnloadNow DllGetClassObject DllInstall DllRegisterServer DllUnregisterServer; do
    grep -qE "[[:space:]]$export\$" <<<"$headers" && pass "exports $export" || fail "does not export $export"
done
for flag in DYNAMIC_BASE NX_COMPAT; do
    grep -q "$flag" <<<"$headers" && pass "$flag" || fail "not $flag"
done
if grep -q 'cxa_thread_atexit' "$map"; then
    fail "a thread-local object with a destructor is linked in:"
    grep 'cxa_thread_atexit' "$map" | head -5
else
    pass "no thread-local object with a destructor"
fi
finish
