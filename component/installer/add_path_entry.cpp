// Adds a folder to the machine's or the user's PATH through an installer's
// Environment table, which wixl does not write: appended on installation
// ("[~];" keeps what is there), removed again on uninstallation. A per-user
// package is also marked as needing no elevation, which wixl does not do.
//
//   quorvex_add_path_entry MSI COMPONENT_ID FOLDER_PROPERTY machine|user

#include <windows.h>

#include <msi.h>
#include <msiquery.h>

#include <cstdio>
#include <string>

namespace {

    int fail(const char* what, UINT code) {
        std::fprintf(stderr, "quorvex_add_path_entry: %s failed (error %u)\n", what, code);
        return 1;
    }

    UINT run(MSIHANDLE database, const std::wstring& query) {
        MSIHANDLE view = 0;
        UINT code = MsiDatabaseOpenViewW(database, query.c_str(), &view);
        if (code == ERROR_SUCCESS) {
            code = MsiViewExecute(view, 0);
            MsiCloseHandle(view);
        }
        return code;
    }

    //! whether the query finds a row
    bool found(MSIHANDLE database, const std::wstring& query) {
        MSIHANDLE view = 0;
        if (MsiDatabaseOpenViewW(database, query.c_str(), &view) != ERROR_SUCCESS)
            return false;
        bool any = false;
        if (MsiViewExecute(view, 0) == ERROR_SUCCESS) {
            MSIHANDLE row = 0;
            any = MsiViewFetch(view, &row) == ERROR_SUCCESS;
            if (any)
                MsiCloseHandle(row);
        }
        MsiCloseHandle(view);
        return any;
    }

    //! the standard action in the execute sequence, at its usual place when it is missing
    UINT sequence(MSIHANDLE database, const wchar_t* action, int place) {
        if (found(database, std::wstring(L"SELECT `Action` FROM `InstallExecuteSequence` "
                                         L"WHERE `Action` = '") + action + L"'"))
            return ERROR_SUCCESS;
        return run(database, std::wstring(L"INSERT INTO `InstallExecuteSequence` "
                                          L"(`Action`, `Sequence`) VALUES ('") +
                                 action + L"', " + std::to_wstring(place) + L")");
    }

    /*! Marks the package as one that needs no elevation (bit 8 of the
        summary's word count), which wixl does not write: a per-user
        installation then runs without asking for an administrator.
    */
    UINT withoutElevation(MSIHANDLE database) {
        constexpr UINT wordCount = 15, noElevation = 8;
        MSIHANDLE summary = 0;
        UINT code = MsiGetSummaryInformationW(database, nullptr, 1, &summary);
        if (code != ERROR_SUCCESS)
            return code;
        UINT type = 0;
        INT value = 0;
        FILETIME time{};
        DWORD length = 0;
        code = MsiSummaryInfoGetPropertyW(summary, wordCount, &type, &value, &time, nullptr,
                                          &length);
        if (code == ERROR_SUCCESS)
            code = MsiSummaryInfoSetPropertyW(summary, wordCount, VT_I4,
                                              (type == VT_I4 ? value : 0) | noElevation, nullptr,
                                              nullptr);
        if (code == ERROR_SUCCESS)
            code = MsiSummaryInfoPersist(summary);
        MsiCloseHandle(summary);
        return code;
    }

}

int wmain(int argc, wchar_t** argv) {
    const std::wstring scope = argc == 5 ? argv[4] : L"";
    if (argc != 5 || (scope != L"machine" && scope != L"user")) {
        std::fprintf(stderr,
                     "usage: quorvex_add_path_entry MSI COMPONENT_ID FOLDER_PROPERTY machine|user\n");
        return 2;
    }
    MSIHANDLE database = 0;
    UINT code = MsiOpenDatabaseW(argv[1], reinterpret_cast<LPCWSTR>(MSIDBOPEN_TRANSACT), &database);
    if (code != ERROR_SUCCESS)
        return fail("opening the installer", code);
    const std::wstring component = argv[2], folder = argv[3];
    if (!found(database, L"SELECT `Name` FROM `_Tables` WHERE `Name` = 'Environment'"))
        code = run(database, L"CREATE TABLE `Environment` (`Environment` CHAR(72) NOT NULL, "
                             L"`Name` CHAR(255) NOT NULL LOCALIZABLE, `Value` CHAR(255) "
                             L"LOCALIZABLE, `Component_` CHAR(72) NOT NULL PRIMARY KEY "
                             L"`Environment`)");
    // "=": set on installation, "-": removed on uninstallation, "*": the
    // machine's variable (without it, the user's: HKCU\Environment)
    const std::wstring name = scope == L"machine" ? L"=-*PATH" : L"=-PATH";
    if (code == ERROR_SUCCESS)
        code = run(database, L"INSERT INTO `Environment` (`Environment`, `Name`, `Value`, "
                             L"`Component_`) VALUES ('" + component + L"Path', '" + name + L"', "
                             L"'[~];[" + folder + L"]', '" + component + L"')");
    if (code == ERROR_SUCCESS)
        code = sequence(database, L"RemoveEnvironmentStrings", 3300);
    if (code == ERROR_SUCCESS)
        code = sequence(database, L"WriteEnvironmentStrings", 5200);
    if (code == ERROR_SUCCESS && scope == L"user")
        code = withoutElevation(database);
    if (code == ERROR_SUCCESS)
        code = MsiDatabaseCommit(database);
    MsiCloseHandle(database);
    return code == ERROR_SUCCESS ? 0 : fail("adding the PATH entry", code);
}
