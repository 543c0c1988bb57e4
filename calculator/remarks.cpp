/*
 * Tests the fraction case first, since 0.99 is below 50 too; NaN passes both comparisons
 * unremarked.
 */
#include <calculator/remarks.hpp>

namespace quorvex {

    std::optional<std::string> confidenceRemark(double level) {
        if (level <= 1.0)
            return "is at or below 1: the level is in percent (99 for 99 %)";
        if (level < 50.0)
            return "is below 50";
        return std::nullopt;
    }

}
