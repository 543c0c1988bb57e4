// The number in a cell's text, as the readers take it.

#ifndef quorvex_sections_conversions_hpp
#define quorvex_sections_conversions_hpp

#include <string_view>

namespace quorvex::sections {

    //! longest numeric prefix after white space; NaN when there is none
    double toDouble(std::string_view text);
    //! whether the text is one number as toDouble reads it, white space around it aside
    bool isNumberText(std::string_view text);
    //! toDouble of the text, telling in `whole` whether isNumberText holds
    double toDouble(std::string_view text, bool& whole);

    namespace detail {
        //! toDouble without its shortcut for plain decimals
        double toDoubleGeneral(std::string_view text, bool& whole);
    }

}

#endif
