// Number formatting for the report, through fmt with a fixed numeric
// punctuation: the page reads the same under every locale.

#include <report/reportformat.hpp>

#include <document/utf8.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <locale>

namespace quorvex::cli::report {

    namespace {

        //! English punctuation: "," between groups of three, "." before the decimals
        class Punctuation : public std::numpunct<char> {
          protected:
            char do_thousands_sep() const override { return ','; }
            // The character's numeric value 3 is the group size, not the digit '3'; the last size
            // given repeats for all higher groups.
            std::string do_grouping() const override { return "\3"; }
            char do_decimal_point() const override { return '.'; }
        };

        const std::locale& grouped() {
            // The locale takes ownership of the facet and deletes it, so the bare `new` needs no
            // matching delete. Being static, it is built once, on first use.
            static const std::locale locale(std::locale::classic(), new Punctuation);
            return locale;
        }

        //! drops the sign of a figure that rounds to zero: "-0.00" is "0.00"
        std::string unsignedZero(std::string text) {
            // Works on the rounded text, since only there is it known whether any digit survived:
            // -0.004 at two decimals gives "-0.00" and loses its sign, while "-0.01" keeps it.
            if (!text.empty() && text.front() == '-' &&
                text.find_first_not_of("0.,", 1) == std::string::npos)
                text.erase(0, 1);
            return text;
        }

        std::string fixed(double value, int decimals) {
            // The inner braces take `decimals` as the precision, and L applies the punctuation of
            // the locale passed in.
            return unsignedZero(fmt::format(grouped(), FMT_STRING("{:.{}Lf}"), value, decimals));
        }

    }

    std::string amount(double value) {
        return std::isfinite(value) ? fixed(value, 2) : std::string("n/a");
    }

    std::string percent(double value) {
        return std::isfinite(value) ? fixed(value, 2) + " %" : std::string("n/a");
    }

    std::string share(double fraction) {
        // A NaN or an overflow in the product reaches percent() and comes out as "n/a".
        return percent(fraction * 100.0);
    }

    std::string tick(double value, double step) {
        if (!std::isfinite(value))
            return "n/a";
        int decimals = 0;
        // A step of 0.05 gives -log10 of about 1.3, so 2 decimals; a step of 20 gives a negative
        // figure, clamped to 0. The 1e-9 keeps rounding noise on an exact power of ten from adding
        // a decimal.
        if (step > 0.0 && std::isfinite(step))
            decimals = std::clamp(static_cast<int>(std::ceil(-std::log10(step) - 1e-9)), 0, 12);
        // Adding up steps can leave a residue such as 1e-17 where the axis crosses zero; it is
        // snapped to 0.
        if (std::abs(value) < step * 1e-6)
            value = 0.0;
        return fixed(value, decimals);
    }

    std::string at(double value) {
        // Without L the format ignores locales. A coordinate that is not finite becomes 0.0, as
        // "nan" or "inf" would not be a valid SVG number.
        return fmt::format(FMT_STRING("{:.1f}"), std::isfinite(value) ? value : 0.0);
    }

    std::string count(std::size_t value) {
        return fmt::format(grouped(), FMT_STRING("{:L}"), value);
    }

    std::string escape(const std::string& text) {
        std::string out;
        out.reserve(text.size());
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t length = detail::utf8Length(text, at);
            if (length == 0) {
                out += fmt::format(FMT_STRING("\\x{:02X}"), static_cast<unsigned char>(text[at]));
                // Moves on by one byte only, so a valid character right after a bad byte is still
                // recognised.
                ++at;
                continue;
            }
            // Multi-byte characters are copied whole; everything HTML needs escaped is a single
            // byte and is handled in the switch.
            if (length > 1) {
                out.append(text, at, length);
                at += length;
                continue;
            }
            switch (const char c = text[at++]) {
                case '&': out += "&amp;"; break;
                case '<': out += "&lt;"; break;
                case '>': out += "&gt;"; break;
                case '"': out += "&quot;"; break;
                case '\'': out += "&#39;"; break;
                case '\0': break;
                default: out += c;
            }
        }
        return out;
    }

}
