// UTF-8 encoding and decoding of single code points. Internal.

#ifndef quorvex_utf8_hpp
#define quorvex_utf8_hpp

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvex::detail {

    /*! the length of the well-formed UTF-8 character that starts at
        text[at] (1 to 4); 0 when the byte there starts none: a stray
        continuation byte, an overlong form, a surrogate, a code point past
        U+10FFFF or a sequence cut short
    */
    inline std::size_t utf8Length(std::string_view text, std::size_t at) {
        const auto byte = [text](std::size_t k) { return static_cast<unsigned char>(text[k]); };
        const unsigned char lead = byte(at);
        if (lead < 0x80)
            return 1;
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF; // the range of the second byte
        if (lead >= 0xC2 && lead <= 0xDF)
            length = 2;
        else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else
            return 0;
        if (at + length > text.size() || byte(at + 1) < low || byte(at + 1) > high)
            return 0;
        for (std::size_t k = 2; k < length; ++k)
            if ((byte(at + k) & 0xC0) != 0x80)
                return 0;
        return length;
    }

    //! appends the UTF-8 bytes of one code point; false for a value that is
    //! not a Unicode scalar value (nothing is appended then)
    inline bool appendUtf8(char32_t c, std::string& out) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            if (c >= 0xD800 && c <= 0xDFFF)
                return false;
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x110000) {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            return false;
        }
        return true;
    }

    //! decodes the sequence at text[i] of n bytes and moves i past it;
    //! a malformed sequence gives U+FFFD and consumes one byte
    inline char32_t decodeUtf8(const char* text, std::size_t n, std::size_t& i) {
        const auto byte = [text](std::size_t k) { return static_cast<unsigned char>(text[k]); };
        const unsigned char lead = byte(i);
        std::size_t length = 0;
        char32_t c = 0;
        if (lead < 0x80) {
            ++i;
            return lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            c = lead & 0x1Fu;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            c = lead & 0x0Fu;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            c = lead & 0x07u;
        } else {
            ++i;
            return 0xFFFD;
        }
        if (i + length > n) {
            ++i;
            return 0xFFFD;
        }
        for (std::size_t k = 1; k < length; ++k) {
            if ((byte(i + k) & 0xC0) != 0x80) {
                ++i;
                return 0xFFFD;
            }
            c = (c << 6) | (byte(i + k) & 0x3Fu);
        }
        static const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (c < smallest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            ++i;
            return 0xFFFD;
        }
        i += length;
        return c;
    }

}

#endif
