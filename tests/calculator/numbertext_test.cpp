// Numbers as text: printf's %g without its locale, and the shortest text
// that reads back the same.

#include <calculator/numbertext.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace {

    // Both zeros, the double next above 1.0, the smallest denormal, the largest finite value and
    // the infinities are the edge cases. A NaN cannot join them: the round-trip test compares with
    // EXPECT_EQ, and a NaN is unequal to itself.
    const std::vector<double> samples = {0.0,
                                         -0.0,
                                         1.0,
                                         -2.5,
                                         0.1,
                                         99.0,
                                         1234567.891,
                                         1e-7,
                                         123456789012345678.0,
                                         0.000123456789,
                                         std::nextafter(1.0, 2.0),
                                         std::numeric_limits<double>::denorm_min(),
                                         std::numeric_limits<double>::max(),
                                         std::numeric_limits<double>::infinity(),
                                         -std::numeric_limits<double>::infinity()};

    // Gives the expected text from the C library itself, so the comparison rests on printf's rules
    // rather than on typed-in strings.
    std::string printed(double value, int digits) {
        char text[64];
        std::snprintf(text, sizeof text, "%.*g", digits, value);
        return text;
    }

}

TEST(NumberText, SignificantDigitsReadAsPrintfsG) {
    // 17 digits are enough to tell any two doubles apart; 6 is what %g uses when no precision is
    // given.
    for (int digits : {1, 6, 15, 17})
        for (double value : samples)
            EXPECT_EQ(quorvex::significant(value, digits), printed(value, digits))
                << value << " with " << digits << " digits";
    // Six significant digits: the exponent 6 is not below the precision 6, so %g turns to the
    // exponent form.
    EXPECT_EQ(quorvex::describe(1234567.891), "1.23457e+06");
    EXPECT_EQ(quorvex::describe(0.5), "0.5");
}

TEST(NumberText, ShortestReadsBackAsTheSameDouble) {
    for (double value : samples) {
        const std::string text = quorvex::shortest(value);
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
        // -0.0 == 0.0 holds, so only the sign bit shows that a negative zero came back negative.
        EXPECT_EQ(std::signbit(std::strtod(text.c_str(), nullptr)), std::signbit(value)) << text;
    }
    // With 17 digits this would read 0.10000000000000001.
    EXPECT_EQ(quorvex::shortest(0.1), "0.1");
    EXPECT_EQ(quorvex::shortest(250.0), "250");
}
