// Fuzz target: the bytes are an input document, computed as
// ParametricVaR computes it, with the result document going to a private
// folder. Besides what the sanitizers catch, every input must leave the
// result path in one of two states: the new document, whole, after a
// success; the earlier one, untouched, after a failure.

#include <facade/VaR.hpp>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <fstream>
#include <sstream>
#include <string>

namespace {

    std::string folder;

    const std::string earlier = "<Head>the earlier document</Head>";

    std::string readFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

    void writeFile(const std::string& path, const char* data, std::size_t size) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(data, static_cast<std::streamsize>(size));
    }

    [[noreturn]] void violated(const char* what, const std::string& detail) {
        std::fprintf(stderr, "violated: %s\n%s\n", what, detail.c_str());
        std::abort();
    }

}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // memory-backed when possible: every success syncs its document
    for (const char* parent : {"/dev/shm", "/tmp"}) {
        std::string name = std::string(parent) + "/quorvex-fuzz-XXXXXX";
        if (::mkdtemp(&name[0]) != nullptr) {
            folder = name;
            break;
        }
    }
    if (folder.empty())
        violated("set-up", "cannot make a private folder");
    std::atexit([] { std::system(("rm -rf '" + folder + "'").c_str()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string document = folder + "/document.xml";
    const std::string resultPath = folder + "/VaR.txt";
    writeFile(document, reinterpret_cast<const char*>(data), size);
    writeFile(resultPath, earlier.data(), earlier.size());

    quorvex::CVaR calculator(resultPath);
    std::size_t traced = 0;
    calculator.setConsole([&traced](std::string_view text) { traced += text.size(); });
    std::wstring path = quorvex::CVaR::toWide(document), given;
    path.resize(std::wcslen(path.c_str()));
    const long status = calculator.ParametricVaR(path, given);

    const std::string found = readFile(resultPath);
    if (status == 0) {
        if (found != calculator.resultDocument())
            violated("a success leaves its own document at the result path", found);
        if (given != std::wstring(quorvex::CVaR::toWide(resultPath).c_str()))
            violated("a success gives back the result path", resultPath);
    } else {
        if (status != 1)
            violated("a failure returns 1", std::to_string(status));
        if (found != earlier)
            violated("a failure leaves the earlier document", found);
        if (calculator.lastError().empty())
            violated("a failure says why", "");
    }
    return 0;
}
