// How a number reads in text: from the double itself, whatever the
// locale, for messages and the documents the system writes.

#ifndef quorvex_calculator_numbertext_hpp
#define quorvex_calculator_numbertext_hpp

#include <string>
#include <string_view>

namespace quorvex {

    /*! `value` with `digits` significant digits (at least 1), fixed or
        exponent notation as printf's %.*g; "inf", "-inf" and "nan" as
        printf writes them
    */
    std::string significant(double value, int digits);

    //! a number as messages show it: six significant digits as printf's %g
    std::string describe(double value);

    //! the shortest text that reads back as the same double
    std::string shortest(double value);

    /*! Whether the text is a plain decimal: digits and at most one point,
        one to 15 digits, nothing else (no sign, blank or exponent). Its
        number then goes to `value`, the double from_chars reads.
    */
    bool plainDecimal(std::string_view text, double& value);

}

#endif
