// A figure rounded to cents as the JSON text writes it, made from the
// whole number of cents instead of from the double. Internal to the JSON
// writer; needs nlohmann/json.hpp before it.

#ifndef quorvex_json_cents_hpp
#define quorvex_json_cents_hpp

#include <cstdint>
#include <cstring>
#include <limits>

namespace quorvex::detail {

    //! below this many cents the text of a cents figure is its decimal digits
    constexpr double centsBound = 1e14;

    /*! The serializer's text of `cents` / 100 for 0 < cents < centsBound,
        written at `out` (room for 32 characters); returns its end.

        The double nearest to c / 100 reads back from the decimal c / 100,
        and below 10^12 its neighbours are less than a thousandth away, so
        no other decimal of as few digits reads back as it: the shortest
        digits the serializer looks for are those of c / 100, trailing
        zeros aside. Its notation is then set as it sets its own digits.
    */
    inline char* centsText(char* out, std::uint64_t cents) {
        char digits[20] = {}; // cents is above 0, which GCC at -O3 cannot tell
        int length = 0;
        for (std::uint64_t rest = cents; rest != 0; rest /= 10)
            digits[length++] = static_cast<char>('0' + rest % 10);
        int exponent = -2;
        int first = 0;
        while (digits[first] == '0') {
            ++first;
            ++exponent;
        }
        int size = 0;
        for (int k = length - 1; k >= first; --k)
            out[size++] = digits[k];
        return nlohmann::detail::dtoa_impl::format_buffer(out, size, exponent, -4,
                                                          std::numeric_limits<double>::digits10);
    }

}

#endif
