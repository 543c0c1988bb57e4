#include <calculator/numbertext.hpp>

#include <algorithm>
#include <charconv>
#include <cstdint>

namespace quorvex {

    std::string significant(double value, int digits) {
        // 17 significant digits and an exponent of three fit many times over
        char text[64];
        const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::general,
                                       std::clamp(digits, 1, 40))
                             .ptr;
        return std::string(text, end);
    }

    std::string describe(double value) {
        return significant(value, 6);
    }

    std::string shortest(double value) {
        char text[32];
        const auto end = std::to_chars(text, text + sizeof text, value).ptr;
        return std::string(text, end);
    }

    bool plainDecimal(std::string_view text, double& value) {
        // With at most 15 digits the digits make an exact whole number and
        // the power of ten is exact too, so their one correctly rounded
        // quotient is the number from_chars reads.
        const std::size_t size = text.size();
        if (size == 0 || size > 16)
            return false;
        static constexpr double powers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                            1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
        std::uint64_t digits = 0;
        std::size_t count = 0, point = size;
        for (std::size_t i = 0; i < size; ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            if (c >= '0' && c <= '9') {
                digits = digits * 10 + (c - '0');
                ++count;
            } else if (c == '.' && point == size) {
                point = i;
            } else {
                return false;
            }
        }
        if (count == 0 || count > 15)
            return false;
        const std::size_t decimals = point == size ? 0 : size - point - 1;
        value = static_cast<double>(digits) / powers[decimals];
        return true;
    }

}
