// How the report writes numbers and text: amounts with two decimals and
// comma thousands separators whatever the process's locale, never "-0.00",
// and HTML-escaped text.

#ifndef quorvex_cli_reportformat_hpp
#define quorvex_cli_reportformat_hpp

#include <string>

namespace quorvex::cli::report {

    //! an amount as 1,234,567.89; "n/a" for a figure that is not finite
    std::string amount(double value);
    //! a share of 1 as a percentage with two decimals (0.1234 gives "12.34 %")
    std::string share(double fraction);
    //! a percentage as given, two decimals ("12.34 %")
    std::string percent(double value);
    //! a number for a chart's axis: grouped, with no more decimals than the step needs
    std::string tick(double value, double step);
    //! an SVG coordinate: one decimal, never a locale's decimal comma
    std::string at(double value);
    //! a whole count with thousands separators
    std::string count(std::size_t value);
    /*! the text with the characters that HTML gives a meaning escaped, zero
        characters dropped, and each byte that is not part of a UTF-8
        character shown as \xNN: the result is always valid UTF-8
    */
    std::string escape(const std::string& text);

}

#endif
