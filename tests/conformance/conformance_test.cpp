// Every conformance document read as the reference DOM walk reads it:
// the trace of a run byte for byte, and where the run computes, the
// result document of an independent computation.

#include <support/support.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

using namespace quorvex;
using namespace quorvex::testing;
namespace fs = std::filesystem;

namespace {

    std::vector<std::string> documentNames() {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(QUORVEX_CONFORMANCE_DIR))
            if (entry.path().extension() == ".xml")
                names.push_back(entry.path().stem().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // The run's console without the lines of its caught failures, which
    // the reference walk does not print.
    std::string withoutFailureLines(const std::string& console) {
        std::string out;
        std::size_t begin = 0;
        while (begin < console.size()) {
            std::size_t end = console.find('\n', begin);
            end = end == std::string::npos ? console.size() : end + 1;
            const std::string line = console.substr(begin, end - begin);
            if (line != "unknown error\n")
                out += line;
            begin = end;
        }
        return out;
    }

    class Conformance : public ::testing::TestWithParam<std::string> {};

}

TEST_P(Conformance, RunMatchesTheReference) {
    const fs::path base = fs::path(QUORVEX_CONFORMANCE_DIR) / GetParam();
    TempDir dir;
    CVaR calculator(dir.file("VaR.txt"));
    Console console;
    console.attach(calculator);
    std::wstring resultPath;
    const long status = calculator.ParametricVaR(wide(base.string() + ".xml"), resultPath);

    ASSERT_TRUE(fs::exists(base.string() + ".trace"));
    EXPECT_EQ(withoutFailureLines(console.text), readFile(base.string() + ".trace"));

    const std::string expected = base.string() + ".VaR.txt";
    if (fs::exists(expected)) {
        ASSERT_EQ(status, 0) << calculator.lastError();
        EXPECT_EQ(readFile(dir.file("VaR.txt")), readFile(expected));
    } else {
        EXPECT_EQ(status, 1);
        EXPECT_FALSE(fs::exists(dir.file("VaR.txt")));
    }
}

INSTANTIATE_TEST_SUITE_P(Documents, Conformance, ::testing::ValuesIn(documentNames()),
                         [](const ::testing::TestParamInfo<std::string>& param) {
                             std::string name = param.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });
