// Text and number conversions of the calculator.

#include <facade/VaR.hpp>
#include <currencies/currencies.hpp>
#include <document/utf8.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <iostream>
#include <limits>

#ifdef _WIN32
#include <windows.h>
#endif

namespace quorvex {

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

    std::string& CVaR::toNarrow(const wchar_t* text, std::string& target, unsigned int codePage) {
        target.clear();
        if (text == nullptr)
            return target;
#ifdef _WIN32
        const int size = WideCharToMultiByte(codePage, 0, text, -1, nullptr, 0, nullptr, nullptr);
        if (size <= 0)
            return target;
        target.resize(static_cast<std::size_t>(size));
        WideCharToMultiByte(codePage, 0, text, -1, &target[0], size, nullptr, nullptr);
#else
        // Without code pages the narrow text is UTF-8 whatever the page.
        (void)codePage;
        for (const wchar_t* p = text; *p != L'\0'; ++p) {
            if (!detail::appendUtf8(static_cast<char32_t>(*p), target)) {
                target.clear();
                return target;
            }
        }
        target += '\0';
#endif
        return target;
    }

    double CVaR::toDouble(const std::string& text) {
        bool whole = false;
        return toDouble(std::string_view(text), whole);
    }

    bool CVaR::isNumberText(const std::string& text) {
        bool whole = false;
        toDouble(std::string_view(text), whole);
        return whole;
    }

    double CVaR::toDouble(std::string_view text, bool& whole) {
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
            value = leadingExponent(s + i, length) > 0 ? std::numeric_limits<double>::max() : 0.0;
        }
        std::size_t end = i + length;
        while (end < n && std::isspace(static_cast<unsigned char>(s[end])))
            ++end;
        whole = end == n;
        return negative ? -value : value;
    }

    int CVaR::splitText(std::string text, std::string delimiters,
                        std::vector<std::string>& pieces) {
        int count = 0;
        try {
            for (std::size_t at = text.find_first_of(delimiters); at != std::string::npos;
                 at = text.find_first_of(delimiters)) {
                if (at > 0)
                    pieces.push_back(text.substr(0, at));
                text.erase(0, at + 1);
                ++count;
            }
            if (!text.empty())
                pieces.push_back(text);
        } catch (...) {
            std::cout << "unknown error" << std::endl;
        }
        return count;
    }

    std::wstring CVaR::toWide(const std::string& text) {
        std::wstring wide(text.size() + 1, L'\0');
#ifdef _WIN32
        if (!text.empty())
            MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &wide[0],
                                static_cast<int>(text.size()));
#else
        std::size_t out = 0;
        for (std::size_t i = 0; i < text.size() && out < text.size();)
            wide[out++] = static_cast<wchar_t>(detail::decodeUtf8(text.data(), text.size(), i));
#endif
        return wide;
    }

    std::wstring CVaR::toWideText(const std::string& text) {
        std::wstring wide = toWide(text);
        wide.resize(std::wcslen(wide.c_str()));
        return wide;
    }

    QuantLib::Currency CVaR::currencyFromCode(std::string code) {
        return quorvex::currencyFromCode(code);
    }

    QuantLib::Calendar CVaR::calendarFromCode(std::string code) {
        return quorvex::calendarFromCode(code);
    }

}
