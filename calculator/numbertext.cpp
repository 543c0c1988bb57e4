#include <calculator/numbertext.hpp>

#include <algorithm>
#include <charconv>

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

}
