#!/usr/bin/env bash
# msi.sh MSI CLSID LIBID IID APPID DOCUMENT
#
# msiexec /i installs Quorvex.dll under Program Files and registers it for
# the machine, so that a script can use it, with quorvex-var.exe beside it
# and its folder on the machine's PATH; msiexec /x removes the files, their
# folder, every key and the PATH entry again.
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
component_keys

installer_setup
run_msiexec "msiexec /i $(basename "$msi")" /i "$(windows_path "$msi")"
[ -f "$folder/Quorvex.dll" ] && pass "installed as $installed" || fail "no $installed"
class="$machine\\CLSID\\$clsid"
expect_value "$class" "" "VaR Class"
expect_value "$class\\InprocServer32" "" "$installed"
expect_value "$class\\InprocServer32" ThreadingModel "Apartment"
expect_key "$class\\Programmable"
expect_value "$machine\\Quorvex.VaR\\CurVer" "" "Quorvex.VaR.1"
expect_value "$machine\\TypeLib\\$libid\\1.0\\0\\$(typelib_platform)" "" "$installed"
expect_value "$machine\\Interface\\$iid\\ProxyStubClsid32" "" "{00020424-0000-0000-C000-000000000046}"

script_computes "$document" "a script uses the installed component"

# the tool, found through the machine's PATH by a new process
tool_folder="${installed%\\Quorvex.dll}"
# the entries of the machine's PATH, without a final backslash
machine_path() { machine_path_value | tr ';' '\n' | sed 's/\\$//'; }
[ -f "$folder/quorvex-var.exe" ] && pass "installed ${tool_folder}\\quorvex-var.exe" ||
    fail "no quorvex-var.exe in $folder"
if machine_path | grep -qixF "$tool_folder"; then
    pass "the machine's PATH holds $tool_folder"
else
    fail "the machine's PATH does not hold $tool_folder: $(machine_path | paste -sd';')"
fi
tool_computes "$document" "quorvex-var from the PATH computes the document"

run_msiexec "msiexec /x" /x "$(windows_path "$msi")"
if machine_path | grep -qixF "$tool_folder"; then
    fail "the machine's PATH still holds $tool_folder"
else
    pass "the PATH entry is gone"
fi
if [ "$(machine_path_value)" = "$path_before" ]; then
    pass "the machine's PATH is as it was"
elif [ "$(machine_path_value)" = "$path_before;" ]; then
    pass "expected difference: Wine's msi leaves the removed entry's \";\" in the PATH"
else
    fail "the machine's PATH is '$(machine_path_value)', was '$path_before'"
fi
[ ! -e "$folder" ] && pass "the folder is gone" || fail "$folder is still there"
for key in "${keys[@]}"; do expect_no_key "$machine\\$key"; done
finish
