#include <calculator/remarks.hpp>

#include <charconv>

namespace quorvex {

    std::string describe(double value) {
        char text[32];
        const auto end =
            std::to_chars(text, text + sizeof text, value, std::chars_format::general, 6).ptr;
        return std::string(text, end);
    }

    std::string confidenceRemark(double level) {
        if (level <= 1.0)
            return "is at or below 1: the level is in percent (99 for 99 %)";
        if (level < 50.0)
            return "is below 50";
        return std::string();
    }

}
