// Starts a command on this program's console, feeds it the first half of a
// document on standard input and keeps the pipe open, waits until the
// command has a temporary file (".VaR-<pid>-*.tmp") in every folder given,
// then sends it a console control event and waits for it to end:
//
//   quorvex_console_break break|c DOCUMENT FOLDER... -- COMMAND LINE
//
// "break": the command runs in a process group of its own and gets
// CTRL_BREAK_EVENT; "c": it shares this program's group, which gets
// CTRL_C_EVENT, and this program's own handler ignores it.
// Prints what happened and the command's temporary files left in the
// folders; exits 0 when none is left, 1 when some are, 2 on a usage
// error, 3 when the event could not be sent, 4 when the command did not
// end, 5 when it ended before it had made its temporary files.

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

    BOOL WINAPI ignore(DWORD) {
        return TRUE;
    }

    //! the command's temporary files in the folder
    std::vector<std::wstring> temporaries(const std::wstring& folder, DWORD pid) {
        std::vector<std::wstring> names;
        WIN32_FIND_DATAW entry{};
        const std::wstring pattern = folder + L"\\.VaR-" + std::to_wstring(pid) + L"-*.tmp";
        const HANDLE listing = FindFirstFileW(pattern.c_str(), &entry);
        if (listing == INVALID_HANDLE_VALUE)
            return names;
        do
            names.push_back(folder + L"\\" + entry.cFileName);
        while (FindNextFileW(listing, &entry));
        FindClose(listing);
        return names;
    }

    //! the command line after "--", as given
    std::wstring commandAfterSeparator() {
        const std::wstring line = GetCommandLineW();
        const std::size_t at = line.find(L" -- ");
        return at == std::wstring::npos ? std::wstring() : line.substr(at + 4);
    }

}

int wmain(int argc, wchar_t** argv) {
    int separator = 0;
    for (int i = 1; i < argc && separator == 0; ++i)
        if (std::wcscmp(argv[i], L"--") == 0)
            separator = i;
    const std::wstring mode = argc > 1 ? argv[1] : L"";
    std::wstring command = commandAfterSeparator();
    if ((mode != L"break" && mode != L"c") || separator < 4 || command.empty()) {
        std::fprintf(stderr, "usage: quorvex_console_break break|c DOCUMENT FOLDER... -- COMMAND\n");
        return 2;
    }
    std::ifstream in(argv[2], std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    const std::string document = text.str();
    std::vector<std::wstring> folders(argv + 3, argv + separator);

    // A console of its own to share with the command (a program started
    // without a terminal may have one that takes no events); standard
    // output and error stay where they were.
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE), err = GetStdHandle(STD_ERROR_HANDLE);
    FreeConsole();
    if (!AllocConsole()) {
        std::printf("AllocConsole failed (error %lu)\n", GetLastError());
        return 3;
    }
    SetStdHandle(STD_OUTPUT_HANDLE, out);
    SetStdHandle(STD_ERROR_HANDLE, err);
    SetConsoleCtrlHandler(ignore, TRUE);

    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherited, 0)) {
        std::printf("CreatePipe failed (error %lu)\n", GetLastError());
        return 3;
    }
    SetHandleInformation(writeEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = readEnd;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    const DWORD flags = mode == L"break" ? CREATE_NEW_PROCESS_GROUP : 0;
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                        &startup, &process)) {
        std::printf("cannot start the command (error %lu)\n", GetLastError());
        return 3;
    }
    CloseHandle(readEnd);
    DWORD written = 0;
    WriteFile(writeEnd, document.data(), static_cast<DWORD>(document.size() / 2), &written,
              nullptr);

    const DWORD pid = process.dwProcessId;
    const auto staged = [&] {
        for (const std::wstring& folder : folders)
            if (temporaries(folder, pid).empty())
                return false;
        return true;
    };
    // when the command is ended by force, its files are this program's to remove
    const auto terminate = [&] {
        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, 10000);
        for (const std::wstring& folder : folders)
            for (const std::wstring& name : temporaries(folder, pid))
                DeleteFileW(name.c_str());
    };
    const ULONGLONG started = GetTickCount64();
    while (!staged()) {
        if (WaitForSingleObject(process.hProcess, 10) == WAIT_OBJECT_0) {
            std::printf("the command ended before it made its temporary files\n");
            return 5;
        }
        if (GetTickCount64() - started > 60000) {
            std::printf("no temporary file of the command after 60 s\n");
            terminate();
            return 5;
        }
    }
    for (const std::wstring& folder : folders)
        for (const std::wstring& name : temporaries(folder, pid))
            std::printf("staged %ls\n", name.c_str());

    const DWORD event = mode == L"break" ? CTRL_BREAK_EVENT : CTRL_C_EVENT;
    if (!GenerateConsoleCtrlEvent(event, mode == L"break" ? pid : 0)) {
        std::printf("GenerateConsoleCtrlEvent(%ls) failed (error %lu)\n",
                    mode == L"break" ? L"CTRL_BREAK_EVENT" : L"CTRL_C_EVENT", GetLastError());
        terminate();
        return 3;
    }
    if (WaitForSingleObject(process.hProcess, 30000) != WAIT_OBJECT_0) {
        std::printf("the command did not end within 30 s of the event\n");
        terminate();
        return 4;
    }
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    std::printf("ended with status 0x%08lx\n", status);
    CloseHandle(writeEnd);
    int left = 0;
    for (const std::wstring& folder : folders)
        for (const std::wstring& name : temporaries(folder, pid)) {
            std::printf("left %ls\n", name.c_str());
            ++left;
        }
    return left == 0 ? 0 : 1;
}
