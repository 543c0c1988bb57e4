// File helpers of the tests that need nothing of the calculator.

#ifndef quorvex_tests_files_hpp
#define quorvex_tests_files_hpp

#include <dirent.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvex::testing {

    inline std::string readFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    inline void writeFile(const std::string& path, const std::string& bytes) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
    }

    //! the names in a folder, without "." and ".."; empty when it cannot be read
    inline std::vector<std::string> entries(const std::string& folder) {
        std::vector<std::string> names;
        if (DIR* dir = ::opendir(folder.c_str())) {
            while (const dirent* entry = ::readdir(dir)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..")
                    names.push_back(name);
            }
            ::closedir(dir);
        }
        return names;
    }

    //! the text with the first `from` replaced by `to`; `from` must occur
    inline std::string edited(std::string text, const std::string& from, const std::string& to) {
        const auto at = text.find(from);
        if (at == std::string::npos)
            throw std::logic_error("the document holds no \"" + from + "\"");
        return text.replace(at, from.size(), to);
    }

}

#endif
