#!/usr/bin/env bash
# msi-per-user.sh MSI CLSID LIBID IID APPID DOCUMENT
#
# The per-user installer: msiexec /i puts Quorvex.dll and quorvex-var.exe
# in the user's Programs\Quorvex-<arch>, registers the component in the
# user's classes (nothing of the machine's), and adds the folder to the
# user's PATH, so that a new cmd finds the tool; msiexec /x removes the
# files, the keys and the PATH entry again.
source "$(dirname "$0")/common.sh"

msi="$1" clsid="{$2}" libid="{$3}" iid="{$4}" appid="{$5}" document="$6"
if [ "$BITS" = 32 ]; then arch=x86; else arch=x64; fi
user='HKCU\Software\Classes'
machine='HKLM\Software\Classes'
component_keys

installer_setup
local_data="$("$WINE64" cmd /c echo '%LOCALAPPDATA%' 2>/dev/null | tr -d '\r')"
tool_folder="$local_data\\Programs\\Quorvex-$arch"
installed="$tool_folder\\Quorvex.dll"
folder="$("$WINE64" winepath -u "$tool_folder" 2>/dev/null)"
folder="${folder%/}"
# the entries of a PATH value, without a final backslash
entries() { tr ';' '\n' | sed 's/\\$//'; }

run_msiexec "msiexec /i $(basename "$msi")" /i "$(windows_path "$msi")"
[ -f "$folder/Quorvex.dll" ] && [ -f "$folder/quorvex-var.exe" ] &&
    pass "installed Quorvex.dll and quorvex-var.exe in $tool_folder" || fail "nothing in $folder"
expect_value "$user\\CLSID\\$clsid\\InprocServer32" "" "$installed"
expect_value "$user\\CLSID\\$clsid\\InprocServer32" ThreadingModel "Apartment"
expect_value "$user\\Quorvex.VaR\\CLSID" "" "$clsid"
expect_value "$user\\TypeLib\\$libid\\1.0\\0\\$(typelib_platform)" "" "$installed"
for key in "${keys[@]}"; do
    has_key "$machine\\$key" && fail "$machine\\$key exists: the installer wrote the machine's classes" ||
        pass "no $machine\\$key"
done

if user_path_value | entries | grep -qixF "$tool_folder"; then
    pass "the user's PATH holds $tool_folder"
else
    fail "the user's PATH does not hold $tool_folder: '$(user_path_value)'"
fi
[ "$(machine_path_value)" = "$path_before" ] && pass "the machine's PATH is untouched" ||
    fail "the machine's PATH changed: '$(machine_path_value)', was '$path_before'"
# a new process finds the tool through the user's PATH
tool_computes "$document" "quorvex-var from the user's PATH computes the document"

run_msiexec "msiexec /x" /x "$(windows_path "$msi")"
if user_path_value | entries | grep -qixF "$tool_folder"; then
    fail "the user's PATH still holds $tool_folder"
else
    pass "the user's PATH entry is gone"
fi
after="$(user_path_state)"
if [ "$after" = "$user_path_before" ]; then
    pass "the user's PATH is as it was"
elif [ "$after" = "$user_path_before;" ] || { [ "$user_path_before" = - ] && [ "$after" = "=" ]; }; then
    pass "expected difference: Wine's msi leaves the removed entry's \";\" in the PATH"
else
    fail "the user's PATH is '$after', was '$user_path_before'"
fi
[ ! -e "$folder" ] && pass "the folder is gone" || fail "$folder is still there"
for key in "${keys[@]}"; do expect_no_key "$user\\$key"; done
finish
