// Text and number conversions.

#include <facade/VaR.hpp>
#include <sections/conversions.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <string_view>

using quorvex::CVaR;

// A converted text counts its terminating zero in size(), so three letters give 4. Starting from
// "stale" shows that the call replaces the old content instead of appending to it.
TEST(Conversions, NarrowTextKeepsItsFinalZero) {
    std::string out = "stale";
    CVaR::toNarrow(L"USD", out, quorvex::CP_UTF8_PAGE);
    EXPECT_EQ(out.size(), 4u);
    EXPECT_EQ(out.back(), '\0');
    EXPECT_STREQ(out.c_str(), "USD");

    // Empty and null input stay distinguishable: empty text still yields one zero character, while
    // a null pointer clears the string altogether.
    CVaR::toNarrow(L"", out, quorvex::CP_UTF8_PAGE);
    EXPECT_EQ(out, std::string(1, '\0'));

    CVaR::toNarrow(nullptr, out, quorvex::CP_UTF8_PAGE);
    EXPECT_TRUE(out.empty());

    // UTF-8 bytes for everything outside ASCII, beyond the BMP included
    CVaR::toNarrow(L"\u00e9\u20ac\U0001F600", out, quorvex::CP_UTF8_PAGE);
    // The nine bytes are 2 + 3 + 4 for the three characters. The explicit length makes the literal
    // end there, and the final zero is added on its own.
    EXPECT_EQ(out, std::string("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 9) + '\0');
}

// Reading skips leading white space, then takes a sign, digits, a point and an exponent for as
// long as they form a number. Text with no number at its start gives NaN, so callers can tell it
// from a real 0.
TEST(Conversions, NumberIsTheLongestNumericPrefix) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // An exponent without digits is dropped, so "5e+" is 5. Hexadecimal is not read: "0x1p3" stops
    // at the x and gives 0. Values too large clamp to the largest finite double instead of
    // infinity, and "1e-400" sinks to 0. The words "nan" and "inf" count as text without a number.
    const std::pair<const char*, double> cases[] = {
        {"12.5", 12.5},
        {" 7", 7.0},
        {"1e3", 1000.0},
        {"3.25 EUR", 3.25},
        {"3.25EUR", 3.25},
        {"1,5", 1.0},
        {"0.95", 0.95},
        {"-12", -12.0},
        {"99%", 99.0},
        {"5e", 5.0},
        {"5e+", 5.0},
        {"2E-2x", 0.02},
        {"+4", 4.0},
        {".5", 0.5},
        {"7.", 7.0},
        {"\t\n 8", 8.0},
        {"0x1p3", 0.0},
        {"1e400", std::numeric_limits<double>::max()},
        {"-1e400", -std::numeric_limits<double>::max()},
        {"1e-400", 0.0},
        {"", nan},
        {"abc", nan},
        {"-", nan},
        {".", nan},
        {"nan", nan},
        {"inf", nan},
        {"- 5", nan},
        {"e5", nan},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        const double got = CVaR::toDouble(text);
        // NaN is unequal even to itself, so it needs its own test.
        if (std::isnan(expected))
            EXPECT_TRUE(std::isnan(got)) << got;
        else
            EXPECT_EQ(got, expected);
    }
    // the final zero character of a converted text ends the number
    EXPECT_EQ(CVaR::toDouble(std::string("42\0"
                                         "7",
                                         4)),
              42.0);
}

// The return value counts delimiters, and empty pieces are dropped: "a,,b," holds three commas but
// adds just "a" and "b". Pieces are appended, which is why "kept" survives.
TEST(Conversions, SplitTextCountsDelimitersNotPieces) {
    std::vector<std::string> pieces{"kept"};
    EXPECT_EQ(CVaR::splitText("a,,b,", ",", pieces), 3);
    EXPECT_EQ(pieces, (std::vector<std::string>{"kept", "a", "b"}));

    // Without this the pieces of the previous call would still be in front.
    pieces.clear();
    EXPECT_EQ(CVaR::splitText("whole", ",", pieces), 0);
    EXPECT_EQ(pieces, std::vector<std::string>{"whole"});

    pieces.clear();
    // Each character of the second argument is a delimiter by itself, so one comma and one
    // semicolon make 2.
    EXPECT_EQ(CVaR::splitText(",x;y", ",;", pieces), 2);
    EXPECT_EQ(pieces, (std::vector<std::string>{"x", "y"}));
}

// The length follows the bytes of the input plus one, not the characters decoded from them.
TEST(Conversions, WideTextKeepsItsFullLength) {
    const std::wstring ascii = CVaR::toWide("USD");
    EXPECT_EQ(ascii.size(), 4u);
    EXPECT_EQ(ascii, std::wstring(L"USD") + L'\0');

    const std::wstring accented = CVaR::toWide("caf\xC3\xA9");
    // "caf\xC3\xA9" is five bytes, so the size is 6 although it decodes to four characters. Going
    // through c_str() below cuts the text at its first zero before comparing.
    EXPECT_EQ(accented.size(), 6u);
    EXPECT_EQ(std::wstring(accented.c_str()), L"caf\u00e9");

    EXPECT_EQ(CVaR::toWide(""), std::wstring(1, L'\0'));
}

// The shortcut for plain decimals must read every text exactly as the
// general reading does: the same bits (a zero's sign included), the same
// answer to whether the text is one number.
TEST(Conversions, PlainDecimalsReadAsTheGeneralReadingDoes) {
    // A failed ASSERT leaves just this lambda, so the remaining texts are still checked.
    const auto expectSame = [](std::string_view text) {
        // The flags start out different, so the comparison fails if neither reading sets its flag.
        bool whole = false, generalWhole = true;
        const double got = quorvex::sections::toDouble(text, whole);
        const double general = quorvex::sections::detail::toDoubleGeneral(text, generalWhole);
        ASSERT_EQ(whole, generalWhole) << '"' << text << '"';
        // Any NaN will do here, whatever its bits. Other values are compared by memory because ==
        // would accept -0.0 for 0.0.
        if (std::isnan(general))
            ASSERT_TRUE(std::isnan(got)) << '"' << text << '"';
        else
            ASSERT_EQ(std::memcmp(&got, &general, sizeof got), 0)
                << '"' << text << "\": " << got << " against " << general;
    };
    // Signs, spaces and doubled points sit beside digit counts around 15 and 16. 9007199254740993
    // is 2^53 + 1, which no double can hold, so both readings must round it alike.
    const char* const cases[] = {
        "0",
        "-0",
        "+0",
        "0.0",
        "-0.0",
        "00",
        ".0",
        "0.",
        "1.",
        ".5",
        "5",
        "307.95",
        "+1.5",
        "-1.5",
        " 1.5",
        "1.5 ",
        "1.5\t",
        "1..5",
        "1.5.",
        ".",
        "..",
        "",
        "-",
        "+",
        "1e5",
        "1E5",
        "0.1",
        "0.3",
        "2.675",
        "9007199254740993",
        "999999999999999",
        "9999999999999999",
        "0.000000000000001",
        ".000000000000001",
        "0.0000000000000001",
        "123456789012345.",
        "12345678901234.5",
        "1234567890123456.",
        "1.234567890123456",
        "100000000000000000000",
        "1.0000000000000000000",
        "5.000000000000000",
        "0.100000000000000",
        "000000000000001.5",
        "4.35",
        "1,5",
        "12a",
        "0x10",
        "inf",
        "nan",
        "\xc2\xa0"
        "1",
    };
    // These literals become views that end at their first zero, so texts with a zero inside need
    // the strings of explicit length below.
    for (const char* text : cases)
        expectSame(text);
    // a zero character ends the number wherever it stands
    for (const std::string& text : {std::string("1\0", 2),
                                    std::string("12\0"
                                                "5",
                                                4),
                                    std::string("\0"
                                                "1",
                                                2),
                                    std::string("1.\0"
                                                "5",
                                                4),
                                    std::string(".\0"
                                                "5",
                                                3)})
        expectSame(text);

    // random plain decimals of every length the shortcut takes, and one longer
    std::mt19937_64 random(20261221);
    for (int k = 0; k < 200000; ++k) {
        // Gives 1 to 17 digits; leading zeros are allowed.
        const std::size_t length = 1 + random() % 17;
        std::string text;
        for (std::size_t i = 0; i < length; ++i)
            text += static_cast<char>('0' + random() % 10);
        // About one text in eight stays without a point. The position runs from 0 to length, so
        // ".123" and "123." both turn up.
        if (random() % 8 != 0)
            text.insert(random() % (length + 1), 1, '.');
        expectSame(text);
        // prices as documents write them
        char price[32];
        // The shift leaves 53 bits, which a double holds exactly, and ldexp then scales them down.
        // The longest result has 16 digits, a point and 6 decimals, 23 characters, so it fits the
        // buffer.
        std::snprintf(
            price, sizeof price, "%.*f", static_cast<int>(random() % 7),
            std::ldexp(static_cast<double>(random() >> 11), -static_cast<int>(random() % 60)));
        expectSame(price);
    }
}
