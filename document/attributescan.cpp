// The look for crowded start tags, over code units of one, two or four
// bytes.

#include <document/attributescan.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace quorvex::xml::detail {

    namespace {

        // Code units of `Width` bytes, most significant first when `Big`.
        template <std::size_t Width, bool Big> class Units {
          public:
            static constexpr std::size_t npos = std::string_view::npos;
            explicit Units(std::string_view bytes) : bytes_(bytes) {}

            // Whole units only: a cut-off unit at the end is ignored, so 7 bytes at width 2 give 3
            // units and operator[] stays inside the view.
            std::size_t size() const { return bytes_.size() / Width; }
            std::uint32_t operator[](std::size_t i) const {
                std::uint32_t unit = 0;
                for (std::size_t k = 0; k < Width; ++k) {
                    // The unsigned cast keeps bytes from 0x80 up from being sign-extended into the
                    // higher bits. At width 2 the bytes 00 3C read most significant first, and 3C
                    // 00 read least significant first, both give 0x3C, the character '<'.
                    const auto byte = static_cast<unsigned char>(bytes_[i * Width + k]);
                    unit |= static_cast<std::uint32_t>(byte) << (8 * (Big ? Width - 1 - k : k));
                }
                return unit;
            }
            //! the first unit `c` at or after `from`, npos when none
            std::size_t find(std::uint32_t c, std::size_t from) const {
                if constexpr (Width == 1) {
                    // Without this test the length passed to memchr would wrap around once from
                    // lies past the end.
                    if (from >= bytes_.size())
                        return npos;
                    const void* at = std::memchr(bytes_.data() + from, static_cast<int>(c),
                                                 bytes_.size() - from);
                    return at ? static_cast<std::size_t>(static_cast<const char*>(at) -
                                                         bytes_.data())
                              : npos;
                } else {
                    for (std::size_t i = from; i < size(); ++i)
                        if ((*this)[i] == c)
                            return i;
                    return npos;
                }
            }
            //! true when the ASCII text starts at unit i
            bool startsWith(std::size_t i, const char* text) const {
                // The size test comes first, so a text cut off by the end of the input counts as
                // no match and nothing is read beyond it.
                for (; *text; ++text, ++i)
                    if (i >= size() || (*this)[i] != static_cast<unsigned char>(*text))
                        return false;
                return true;
            }
            //! the unit after the end of the ASCII text found at or after `from`
            std::size_t after(const char* text, std::size_t from) const {
                // A failed match moves on by one unit only, so overlapping starts are found: in
                // "--->" the try at 0 fails, the one at 1 matches, and the result is 4.
                for (std::size_t i = find(static_cast<unsigned char>(text[0]), from); i != npos;
                     i = find(static_cast<unsigned char>(text[0]), i + 1))
                    if (startsWith(i, text))
                        return i + std::strlen(text);
                return npos;
            }
            // Counts from the start of the input, so it is linear; scan calls it once at most, for
            // the tag it reports.
            std::size_t lineOf(std::size_t at) const {
                std::size_t line = 1;
                for (std::size_t i = 0; i < at; ++i)
                    line += (*this)[i] == '\n' ? 1 : 0;
                return line;
            }

          private:
            std::string_view bytes_;
        };

        // Past the document type declaration starting at i: quoted texts,
        // comments and instructions of the internal subset stepped over.
        template <class U> std::size_t afterDeclaration(const U& units, std::size_t i) {
            // Depth is above zero inside the brackets of the internal subset, where a '>' closes
            // an inner declaration and not the whole one. In <!DOCTYPE a [<!ENTITY b "c">]> the
            // first '>' is met at depth 1 and passed, the second at depth 0 and ends the walk.
            int depth = 0;
            while (i < units.size()) {
                const std::uint32_t c = units[i];
                if (c == '"' || c == '\'') {
                    i = units.find(c, i + 1);
                    // npos must stay as it is: adding 1 would wrap it to 0 and start the walk
                    // again from the top.
                    i = i == U::npos ? i : i + 1;
                } else if (c == '<' && units.startsWith(i, "<!--")) {
                    i = units.after("-->", i + 4);
                } else if (c == '<' && units.startsWith(i, "<?")) {
                    i = units.after("?>", i + 2);
                } else if (c == '>' && depth <= 0) {
                    return i + 1;
                } else {
                    depth += c == '[' ? 1 : c == ']' ? -1 : 0;
                    ++i;
                }
                if (i == U::npos)
                    break;
            }
            return U::npos;
        }

        // Counts the quoted values of the start tag opened at i; returns
        // the unit after the tag, or npos once the count passes the limit.
        template <class U>
        std::size_t afterStartTag(const U& units, std::size_t i, std::size_t limit, bool& crowded) {
            // Attributes are counted by their opening quotes. With a limit of 2 the third quoted
            // value sets crowded, and the rest of the tag is not read.
            std::size_t values = 0;
            for (++i; i < units.size(); ++i) {
                const std::uint32_t c = units[i];
                // Returning the position of the '<' itself lets scan treat it as the start of the
                // next markup.
                if (c == '>' || c == '<') // a '<' here: a broken tag, left to the parser
                    return c == '>' ? i + 1 : i;
                if (c == '"' || c == '\'') {
                    if (++values > limit) {
                        crowded = true;
                        return U::npos;
                    }
                    // Jumps to the closing quote, so a '>' or the other kind of quote inside a
                    // value has no effect; the loop's own step then moves past it.
                    i = units.find(c, i + 1);
                    if (i == U::npos)
                        return U::npos;
                }
            }
            return U::npos;
        }

        template <class U> std::size_t scan(const U& units, std::size_t limit) {
            std::size_t i = 0;
            while ((i = units.find('<', i)) != U::npos) {
                const std::size_t start = i;
                // The longer openings are tested before "<!", which is a prefix of both and would
                // otherwise take comments and CDATA sections for declarations. Each branch leaves
                // i beyond the '<' it started from, so the loop cannot find the same one twice.
                if (units.startsWith(i, "<!--"))
                    i = units.after("-->", i + 4);
                else if (units.startsWith(i, "<![CDATA["))
                    i = units.after("]]>", i + 9);
                else if (units.startsWith(i, "<!"))
                    i = afterDeclaration(units, i + 2);
                else if (units.startsWith(i, "<?"))
                    i = units.after("?>", i + 2);
                else if (units.startsWith(i, "</"))
                    i += 2;
                else {
                    bool crowded = false;
                    i = afterStartTag(units, i, limit, crowded);
                    // Tested before npos, because afterStartTag returns npos for a crowded tag as
                    // well as for one that never closes.
                    if (crowded)
                        return units.lineOf(start);
                }
                // Markup that never closes leaves nothing more to look at, so the answer is 0, as
                // for a document without a crowded tag.
                if (i == U::npos)
                    return 0;
            }
            return 0;
        }

        // substr shortens the length to what is there, so input shorter than the prefix compares
        // unequal.
        bool startsWithBytes(std::string_view bytes, std::string_view prefix) {
            return bytes.substr(0, prefix.size()) == prefix;
        }

    }

    std::size_t crowdedTagLine(std::string_view bytes, std::size_t limit) {
        using namespace std::string_view_literals;
        // The four-byte forms go first because FF FE 00 00 also begins with the two-byte mark FF
        // FE. The sv suffix keeps the zero bytes in the literals; a plain C string would end at
        // the first one.
        if (startsWithBytes(bytes, "\xFF\xFE\0\0"sv) || startsWithBytes(bytes, "<\0\0\0"sv))
            return scan(Units<4, false>(bytes), limit);
        if (startsWithBytes(bytes, "\0\0\xFE\xFF"sv) || startsWithBytes(bytes, "\0\0\0<"sv))
            return scan(Units<4, true>(bytes), limit);
        if (startsWithBytes(bytes, "\xFF\xFE"sv) || startsWithBytes(bytes, "<\0?\0"sv))
            return scan(Units<2, false>(bytes), limit);
        if (startsWithBytes(bytes, "\xFE\xFF"sv) || startsWithBytes(bytes, "\0<\0?"sv))
            return scan(Units<2, true>(bytes), limit);
        // The remaining encodings are read byte by byte. In UTF-8 this cannot mistake part of a
        // longer character for markup, as all bytes of such a character are 0x80 or above.
        return scan(Units<1, false>(bytes), limit);
    }

}
