// The facade's text conversions: wide text for the component, and the
// readers' numbers and codes under the names it gives them.

#include <facade/VaR.hpp>
#include <currencies/currencies.hpp>
#include <document/utf8.hpp>
#include <sections/conversions.hpp>

#include <cwchar>
#include <iostream>

#ifdef _WIN32
#include <windows.h>
#endif

namespace quorvex {

    // Converts text between wide and narrow form, splits delimited text, and passes currency,
    // calendar and number lookups on to the functions the readers share. A successful toNarrow and
    // every toWide keep a terminating zero character inside the string itself, so its size is
    // larger than the text. toWideText builds on toWide and cuts the string at the first zero.
    std::string& CVaR::toNarrow(const wchar_t* text, std::string& target, unsigned int codePage) {
        target.clear();
        if (text == nullptr)
            return target;
#ifdef _WIN32
        // With a length of -1 the call counts the terminating zero too, so "abc" gives 4 and the
        // second call fills all four places.
        const int size = WideCharToMultiByte(codePage, 0, text, -1, nullptr, 0, nullptr, nullptr);
        if (size <= 0)
            return target;
        target.resize(static_cast<std::size_t>(size));
        WideCharToMultiByte(codePage, 0, text, -1, &target[0], size, nullptr, nullptr);
#else
        // Without code pages the narrow text is UTF-8 whatever the page.
        (void)codePage;
        for (const wchar_t* p = text; *p != L'\0'; ++p) {
            // A refused character discards what was already converted: the result is whole or
            // empty, never cut short.
            if (!detail::appendUtf8(static_cast<char32_t>(*p), target)) {
                target.clear();
                return target;
            }
        }
        target += '\0';
#endif
        return target;
    }

    // Returns the number of delimiters met, not of pieces, and skips empty pieces: "a,,b," split
    // at "," appends "a" and "b" but returns 3.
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
        // One place per byte is enough, as a character takes at least one byte. Multi-byte text
        // leaves further zeros at the end.
        std::wstring wide(text.size() + 1, L'\0');
#ifdef _WIN32
        if (!text.empty())
            MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &wide[0],
                                static_cast<int>(text.size()));
#else
        std::size_t out = 0;
        // The loop has no increment of its own: decodeUtf8 must move i forward.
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
        // Without the namespace the name would find this member first and call itself endlessly.
        return quorvex::currencyFromCode(code);
    }

    QuantLib::Calendar CVaR::calendarFromCode(std::string code) {
        return quorvex::calendarFromCode(code);
    }

    double CVaR::toDouble(const std::string& text) {
        return sections::toDouble(text);
    }

    bool CVaR::isNumberText(const std::string& text) {
        return sections::isNumberText(text);
    }

    double CVaR::toDouble(std::string_view text, bool& whole) {
        return sections::toDouble(text, whole);
    }

}
