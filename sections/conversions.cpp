// The number in a cell's text.

#include <sections/conversions.hpp>
#include <calculator/numbertext.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

namespace quorvex::sections {

    namespace {

        // Length of the longest prefix of s that forms a decimal number:
        // digits, an optional point with digits (at least one digit in
        // all), and an exponent when digits follow its sign.
        std::size_t numberPrefix(const char* s, std::size_t n) {
            std::size_t i = 0, digits = 0;
            while (i < n && std::isdigit(static_cast<unsigned char>(s[i]))) {
                ++i;
                ++digits;
            }
            if (i < n && s[i] == '.') {
                ++i;
                while (i < n && std::isdigit(static_cast<unsigned char>(s[i]))) {
                    ++i;
                    ++digits;
                }
            }
            if (digits == 0)
                return 0;
            if (i < n && (s[i] == 'e' || s[i] == 'E')) {
                std::size_t j = i + 1;
                if (j < n && (s[j] == '+' || s[j] == '-'))
                    ++j;
                if (j < n && std::isdigit(static_cast<unsigned char>(s[j]))) {
                    while (j < n && std::isdigit(static_cast<unsigned char>(s[j])))
                        ++j;
                    i = j;
                }
            }
            return i;
        }

        // Decimal exponent of the leading digit of a number prefix, to tell
        // an overflow from an underflow.
        long leadingExponent(const char* s, std::size_t n) {
            long exponent = 0;
            std::size_t i = 0;
            bool seen = false;
            for (; i < n && s[i] != '.' && s[i] != 'e' && s[i] != 'E'; ++i) {
                if (seen || s[i] != '0') {
                    seen = true;
                    ++exponent;
                }
            }
            if (i < n && s[i] == '.') {
                for (++i; i < n && s[i] != 'e' && s[i] != 'E'; ++i) {
                    if (seen)
                        break;
                    if (s[i] != '0')
                        seen = true;
                    else
                        --exponent;
                }
            }
            for (; i < n && s[i] != 'e' && s[i] != 'E'; ++i) {
            }
            if (i < n) {
                // the exponent's digits, saturated: only its sign and size
                // against the digits' count matter
                constexpr long limit = 1000000000L;
                ++i;
                const bool negative = s[i] == '-';
                if (s[i] == '+' || s[i] == '-')
                    ++i;
                long e = 0;
                for (; i < n && std::isdigit(static_cast<unsigned char>(s[i])); ++i)
                    e = std::min(limit, e * 10 + (s[i] - '0'));
                exponent += negative ? -e : e;
            }
            return exponent;
        }

    }

    double toDouble(std::string_view text) {
        bool whole = false;
        return toDouble(text, whole);
    }

    bool isNumberText(std::string_view text) {
        bool whole = false;
        toDouble(text, whole);
        return whole;
    }

    namespace detail {

        double toDoubleGeneral(std::string_view text, bool& whole) {
            // the text ends at its first zero character, as a C string does
            const char* s = text.data();
            const void* zero = std::memchr(s, '\0', text.size());
            const std::size_t n =
                zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - s) : text.size();
            std::size_t i = 0;
            whole = false;
            while (i < n && std::isspace(static_cast<unsigned char>(s[i])))
                ++i;
            bool negative = false;
            if (i < n && (s[i] == '+' || s[i] == '-')) {
                negative = s[i] == '-';
                ++i;
            }
            const std::size_t length = numberPrefix(s + i, n - i);
            if (length == 0)
                return std::numeric_limits<double>::quiet_NaN();
            double value = 0.0;
            const auto result = std::from_chars(s + i, s + i + length, value);
            if (result.ec == std::errc::result_out_of_range) {
                // as a stream reads it: the largest finite value, or zero
                value =
                    leadingExponent(s + i, length) > 0 ? std::numeric_limits<double>::max() : 0.0;
            }
            std::size_t end = i + length;
            while (end < n && std::isspace(static_cast<unsigned char>(s[end])))
                ++end;
            whole = end == n;
            return negative ? -value : value;
        }

    }

    double toDouble(std::string_view text, bool& whole) {
        // most cells are plain decimals ("307.95"), read without the general parse
        double value = 0.0;
        if (plainDecimal(text, value)) {
            whole = true;
            return value;
        }
        return detail::toDoubleGeneral(text, whole);
    }

}
