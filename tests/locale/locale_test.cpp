// Numbers in and out use the classic "C" locale whatever the host's
// locale: a calculation under de_DE.UTF-8, whose decimal mark is a comma
// and whose thousands are grouped, gives the same trace and the same
// result document, byte for byte, as under "C".

#include <facade/VaR.hpp>
#include <support/support.hpp>

#include <gtest/gtest.h>

#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cwchar>
#include <fstream>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

    using quorvex::testing::edited;
    using quorvex::testing::readFile;

    // The status starts at -1 rather than at the 0 that stands for success, so an Output no run
    // has filled cannot pass for a good one.
    struct Output {
        long status = -1;
        std::string trace, document, error;
    };

    // Each call has its own folder and its own calculator, so two runs share nothing but the
    // process locale. The folder name differs from call to call, so the comparisons in the tests
    // hold only while no trace, error or document quotes the path.
    Output calculate(const std::string& document) {
        // An array, not a pointer to a literal, because mkdtemp writes the final name over the X's
        // in place.
        char folder[] = "/tmp/quorvex-locale-XXXXXX";
        if (::mkdtemp(folder) == nullptr)
            throw std::runtime_error("cannot make a scratch folder");
        const std::string input = std::string(folder) + "/document.xml";
        const std::string result = std::string(folder) + "/VaR.txt";
        // The unnamed stream is closed at the end of this statement, so the bytes are on file
        // before the calculator opens it.
        std::ofstream(input, std::ios::binary) << document;

        Output out;
        quorvex::CVaR calculator(result);
        // The callback holds a reference to out, which is declared before the calculator and so
        // outlives it.
        calculator.setConsole([&out](std::string_view text) { out.trace += text; });
        std::wstring path = quorvex::CVaR::toWide(input), given;
        // Cuts the string at its first null character, so that its length matches the path a C
        // string reader would see.
        path.resize(std::wcslen(path.c_str()));
        out.status = calculator.ParametricVaR(path, given);
        out.error = calculator.lastError();
        // Has to be read before the clean-up below, which removes both files first because rmdir
        // takes only an empty folder.
        out.document = readFile(result);
        ::unlink(input.c_str());
        ::unlink(result.c_str());
        ::rmdir(folder);
        return out;
    }

    // Switches the process locale (C and C++) for the scope's lifetime.
    class ProcessLocale {
      public:
        // The current global locale is saved before the switch. An unknown name makes std::locale
        // throw before anything has changed, so the tests ask localeExists first.
        explicit ProcessLocale(const char* name) : previous_(std::locale()) {
            std::locale::global(std::locale(name));
        }
        // Restoring the C++ locale sets the C one too only if the saved locale has a name, so the
        // C side is put to "C" explicitly afterwards.
        ~ProcessLocale() {
            std::locale::global(previous_);
            std::setlocale(LC_ALL, "C");
        }
        ProcessLocale(const ProcessLocale&) = delete;
        ProcessLocale& operator=(const ProcessLocale&) = delete;

      private:
        std::locale previous_;
    };

    bool localeExists(const char* name) {
        try {
            // The braces matter: with parentheses this would declare a default-constructed
            // variable called name, which never throws, and every locale would seem to exist.
            std::locale{name};
            return true;
        } catch (const std::runtime_error&) {
            return false;
        }
    }

    TEST(Locale, GermanGivesTheSameBytesAsClassic) {
        const char* german = "de_DE.UTF-8";
        if (!localeExists(german)) {
            // Setting the variable, even to an empty value, turns the skip into a failure, so a
            // host meant to have the locale cannot pass without testing it.
            if (std::getenv("QUORVEX_REQUIRE_LOCALE"))
                FAIL() << german << " is not installed";
            GTEST_SKIP() << german << " is not installed (localedef -i de_DE -f UTF-8 de_DE.UTF-8)";
        }
        const std::string worked = readFile(QUORVEX_WORKED_DOCUMENT);
        // large amounts, fractions in every number, a name outside ASCII
        const std::string large =
            edited(edited(edited(worked, "Quantity=\"100\"", "Quantity=\"1234567.25\""),
                          "Close=\"50.5\"", "Close=\"50.25\""),
                   "ProductName=\"BETA\"", "ProductName=\"B\xC3\x84TA \xE2\x82\xAC\"");
        // The failure is chosen to put a fraction into the message: 100.5 percent is reported as
        // 1.005, whose decimal mark could follow the locale.
        const std::string failing =
            edited(worked, "<VaRConfidenceLevel>99<", "<VaRConfidenceLevel>100.5<");

        for (const std::string* document : {&worked, &large, &failing}) {
            const Output classic = calculate(*document);
            Output local;
            {
                ProcessLocale scope(german);
                // Proves that the switch took effect; otherwise the loop would compare "C" with
                // "C". A failure returns from the test, and the scope still restores the locale.
                ASSERT_EQ(std::use_facet<std::numpunct<char>>(std::locale()).decimal_point(), ',');
                local = calculate(*document);
            }
            EXPECT_EQ(local.status, classic.status);
            EXPECT_EQ(local.error, classic.error);
            EXPECT_EQ(local.trace, classic.trace);
            EXPECT_EQ(local.document, classic.document);
        }
        // the checks above compare something: the classic figures are the expected ones
        const Output classic = calculate(large);
        EXPECT_NE(classic.document.find("<PortfolioValue>7.4078e+06</PortfolioValue>"),
                  std::string::npos)
            << classic.document;
        EXPECT_EQ(calculate(failing).error,
                  "InverseCumulativeNormal(1.005) undefined: must be 0 < x < 1");
    }

    TEST(Locale, NumbersReadWithAPointUnderGerman) {
        if (!localeExists("de_DE.UTF-8"))
            GTEST_SKIP() << "de_DE.UTF-8 is not installed";
        ProcessLocale scope("de_DE.UTF-8");
        // Under German rules the point would end the first number at 50 and the comma would make
        // the second 1.5. Here the comma ends the number at 1, and leading blanks and trailing
        // text are passed over.
        EXPECT_EQ(quorvex::CVaR::toDouble("50.25"), 50.25);
        EXPECT_EQ(quorvex::CVaR::toDouble("1,5"), 1.0);
        EXPECT_EQ(quorvex::CVaR::toDouble(" 1234567.25 EUR"), 1234567.25);
    }

} // namespace
