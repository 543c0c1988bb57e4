// Fuzz target: the text and number conversions and the currency lookup,
// each held to a property that a correct conversion keeps for any input.
// The first byte chooses the conversion, the rest is its input.

#include <facade/VaR.hpp>

#include <cctype>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace {

    [[noreturn]] void violated(const char* what, const std::string& input) {
        std::fprintf(stderr, "violated: %s\ninput (%zu bytes): ", what, input.size());
        for (const char c : input)
            std::fprintf(stderr, "\\x%02x", static_cast<unsigned char>(c));
        std::fprintf(stderr, "\n");
        std::abort();
    }

    bool same(double a, double b) {
        return (std::isnan(a) && std::isnan(b)) || a == b;
    }

    // toDouble reads the longest numeric prefix: what follows it never
    // matters, and for a plain decimal prefix it agrees with strtod.
    void checkToDouble(const std::string& text) {
        const double value = quorvex::CVaR::toDouble(text);
        if (!same(value, quorvex::CVaR::toDouble(text + "x")) ||
            !same(value, quorvex::CVaR::toDouble(text + "e")) ||
            !same(value, quorvex::CVaR::toDouble(text + "-")))
            violated("toDouble depends on what follows the number", text);

        const char* s = text.c_str();
        std::size_t i = 0;
        while (std::isspace(static_cast<unsigned char>(s[i])))
            ++i;
        if (s[i] == '+' || s[i] == '-')
            ++i;
        const bool decimal = std::isdigit(static_cast<unsigned char>(s[i])) ||
                             (s[i] == '.' && std::isdigit(static_cast<unsigned char>(s[i + 1])));
        const bool hexadecimal = s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X');
        if (!decimal) {
            if (!std::isnan(value))
                violated("toDouble of a text without a number is NaN", text);
            return;
        }
        if (hexadecimal)
            return;
        errno = 0;
        const double reference = std::strtod(s, nullptr);
        if (errno == ERANGE) {
            // as a stream reads it: the largest finite value, or zero
            if (std::isinf(reference) ? value != std::copysign(DBL_MAX, reference)
                                      : value != 0.0 && value != reference)
                violated("toDouble of a number out of range is the largest double or 0", text);
            return;
        }
        if (value != reference)
            violated("toDouble agrees with strtod on decimal numbers", text);
    }

    bool scalarValue(wchar_t c) {
        const auto u = static_cast<std::uint32_t>(c);
        return u < 0x110000 && !(u >= 0xD800 && u <= 0xDFFF);
    }

    // toNarrow gives the UTF-8 bytes and a final zero character, or an
    // empty string for text it cannot convert; toWide reads them back.
    void checkToNarrow(const std::uint8_t* data, std::size_t size) {
        std::wstring text(size / sizeof(wchar_t), L'\0');
        std::memcpy(&text[0], data, text.size() * sizeof(wchar_t));
        std::string narrow = "garbage";
        quorvex::CVaR::toNarrow(text.c_str(), narrow, quorvex::CP_UTF8_PAGE);
        const std::wstring upToZero(text.c_str());
        bool convertible = true;
        for (wchar_t c : upToZero)
            convertible = convertible && scalarValue(c);
        if (!convertible) {
            if (!narrow.empty())
                violated("toNarrow of text it cannot convert is empty", narrow);
            return;
        }
        if (narrow.empty() || narrow.back() != '\0')
            violated("toNarrow ends with one zero character", narrow);
        narrow.pop_back();
        if (narrow.find('\0') != std::string::npos)
            violated("toNarrow stops at the first zero character", narrow);
        const std::wstring back = quorvex::CVaR::toWide(narrow);
        if (back.size() != narrow.size() + 1 || std::wstring(back.c_str()) != upToZero)
            violated("toWide reads toNarrow's bytes back", narrow);
    }

    void checkToWide(const std::string& text) {
        const std::wstring wide = quorvex::CVaR::toWide(text);
        if (wide.size() != text.size() + 1 || wide.back() != L'\0')
            violated("toWide gives one character more than the bytes, the last zero", text);
        for (wchar_t c : wide)
            if (!scalarValue(c))
                violated("toWide gives Unicode scalar values", text);
    }

    // splitText drops every delimiter, keeps every other byte in order,
    // never appends an empty piece and counts the delimiters.
    void checkSplitText(const std::string& input) {
        if (input.empty())
            return;
        const std::size_t delimiterCount =
            std::min<std::size_t>(input.size() - 1, static_cast<unsigned char>(input[0]) & 3u);
        const std::string delimiters = input.substr(1, delimiterCount);
        const std::string text = input.substr(1 + delimiterCount);
        std::vector<std::string> pieces = {"kept"};
        const int count = quorvex::CVaR::splitText(text, delimiters, pieces);
        std::string joined, kept;
        int delimitersMet = 0;
        for (char c : text) {
            if (!delimiters.empty() && delimiters.find(c) != std::string::npos)
                ++delimitersMet;
            else
                kept += c;
        }
        if (pieces.empty() || pieces[0] != "kept")
            violated("splitText appends to the vector", input);
        for (std::size_t k = 1; k < pieces.size(); ++k) {
            if (pieces[k].empty())
                violated("splitText appends no empty piece", input);
            joined += pieces[k];
        }
        if (joined != kept || count != delimitersMet)
            violated("splitText keeps the text between delimiters and counts them", input);
    }

    // The code before the first zero character picks one of the eight
    // listed currencies, or else the Swiss franc.
    void checkCurrency(const std::string& code) {
        const QuantLib::Currency currency = quorvex::CVaR::currencyFromCode(code);
        const std::string prefix = code.substr(0, code.find('\0'));
        static const char* const listed[] = {"USD", "INR", "EUR", "GBP",
                                             "JPY", "CAD", "HKD", "AUD"};
        std::string expected = "CHF";
        for (const char* c : listed)
            if (prefix == c)
                expected = c;
        if (currency.empty() || currency.code() != expected)
            violated("currencyFromCode gives the listed currency or the Swiss franc", code);
    }

}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 5) {
        case 0: checkToDouble(text); break;
        case 1: checkToNarrow(data + 1, size - 1); break;
        case 2: checkToWide(text); break;
        case 3: checkSplitText(text); break;
        default: checkCurrency(text); break;
    }
    return 0;
}
