// Writes a file's version into an installer's File table, which wixl
// leaves empty: Windows Installer compares it with the installed file's
// version when it decides whether to replace the file.
//
//   quorvex_stamp_file_version MSI FILE_ID VERSION

#include <windows.h>

#include <msi.h>
#include <msiquery.h>

#include <cstdio>
#include <string>

namespace {

    int fail(const char* what, UINT code) {
        std::fprintf(stderr, "quorvex_stamp_file_version: %s failed (error %u)\n", what, code);
        return 1;
    }

}

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: quorvex_stamp_file_version MSI FILE_ID VERSION\n");
        return 2;
    }
    MSIHANDLE database = 0;
    UINT code = MsiOpenDatabaseW(argv[1], reinterpret_cast<LPCWSTR>(MSIDBOPEN_TRANSACT), &database);
    if (code != ERROR_SUCCESS)
        return fail("opening the installer", code);
    const std::wstring query = L"UPDATE `File` SET `Version` = '" + std::wstring(argv[3]) +
                               L"' WHERE `File` = '" + std::wstring(argv[2]) + L"'";
    MSIHANDLE view = 0;
    code = MsiDatabaseOpenViewW(database, query.c_str(), &view);
    if (code == ERROR_SUCCESS) {
        code = MsiViewExecute(view, 0);
        MsiCloseHandle(view);
    }
    if (code == ERROR_SUCCESS)
        code = MsiDatabaseCommit(database);
    MsiCloseHandle(database);
    return code == ERROR_SUCCESS ? 0 : fail("writing the file version", code);
}
