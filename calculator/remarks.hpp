// What the messages about inputs share: how a number reads in them
// (numbertext.hpp), and the remarks on a confidence level that looks wrong.

#ifndef quorvex_calculator_remarks_hpp
#define quorvex_calculator_remarks_hpp

#include <calculator/numbertext.hpp>

#include <optional>
#include <string>

namespace quorvex {

    /*! What looks wrong in a confidence level given in percent: "is at or
        below 1: the level is in percent (99 for 99 %)" (a fraction meant as
        a percent) or "is below 50"; none when nothing does.
    */
    std::optional<std::string> confidenceRemark(double level);

}

#endif
