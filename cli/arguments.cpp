/*
 * Collects the program's arguments as UTF-8 strings and lays over them a null-terminated array of
 * char pointers, in the form main() takes.
 */
#include "arguments.hpp"


#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

namespace quorvex::cli {

    Arguments::Arguments(int argc, char** argv) {
#ifdef _WIN32
        int wideCount = 0;
        wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &wideCount);
        if (wide != nullptr) {
            for (int i = 0; i < wideCount; ++i) {
                // With -1 for the length, the count includes the terminating null: "é" gives 3.
                const int size =
                    WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
                std::string value(size > 0 ? static_cast<std::size_t>(size) : 1, '\0');
                if (size > 0)
                    WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, &value[0], size, nullptr,
                                        nullptr);
                value.resize(value.size() - 1); // the terminating null
                values_.push_back(std::move(value));
            }
            LocalFree(wide);
        }
        if (values_.empty())
#endif
            values_.assign(argv, argv + argc);
        // Pointers are taken once values_ is full, as a later push_back could move the strings.
        for (std::string& value : values_)
            pointers_.push_back(&value[0]);
        pointers_.push_back(nullptr);
    }

}
