// The section stream: a tokenizer over the document's bytes, read in
// chunks, that checks what it reads as strictly as the parser would and
// keeps nothing but the open elements, the header texts being read and
// one row's attribute values.
//
// It knows only the plain shape of a document: UTF-8 (declared or not),
// ASCII names without prefixes, the five predefined entities and
// character references, no document type declaration, CDATA section or
// processing instruction, and inside the sections only elements and the
// white space between them, text standing alone in a header element.
// Whatever falls outside that, well-formed or not, ends the stream with
// its reason, and the caller reads the document whole.

#include <document/elementtext.hpp>
#include <document/sectionstream.hpp>
#include <document/utf8.hpp>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <unordered_set>

namespace quorvex::xml {

#ifndef _WIN32
    namespace {

        // Reads a file chunk by chunk and hands the wanted sections to their receivers without
        // building a tree. Input holds the bytes, Tokenizer splits them into text, comments and
        // tags, and streamSections drives one Tokenizer over one path. A unit cut off by the end
        // of the buffer is reported as `more`; run() then refills from where that unit starts and
        // reads it again, so a tag changes the open elements only once it is complete. Views into
        // the buffer live no longer than one step. A thrown Stop ends the work, and its reason
        // goes to the outcome.
        constexpr std::size_t chunk = std::size_t(1) << 20;
        //! the largest markup unit (a tag, a comment) the stream holds at once
        constexpr std::size_t maxUnit = std::size_t(32) << 20;
        //! bounds well below the parser's own, past which the tree decides
        constexpr std::size_t maxValue = 1000000;
        // Counted in bytes as they are gathered, including blanks around the text, which are
        // trimmed only when the header ends.
        constexpr std::size_t maxHeaderText = 1000000;
        constexpr std::size_t maxName = 1000;
        // This also bounds the pairwise search for repeated names in checkNames(): 256 attributes
        // take at most 32,640 comparisons.
        constexpr std::size_t maxAttributes = 256;
        constexpr std::size_t maxDepth = 200;
        // Tag names and attribute names are counted together, each distinct spelling once.
        constexpr std::size_t maxNames = 4000;

        bool isSpace(unsigned char c) {
            return c == ' ' || c == '\n' || c == '\t' || c == '\r';
        }
        bool isNameStart(unsigned char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        }
        bool isNameChar(unsigned char c) {
            return isNameStart(c) || (c >= '0' && c <= '9') || c == '.' || c == '-';
        }
        //! a character the document may hold
        bool isXmlChar(char32_t c) {
            // Left out are the surrogates D800 to DFFF, FFFE, FFFF and the controls other than
            // tab, line feed and carriage return. The test also covers character references, so
            // "&#0;" is refused just as a raw control is.
            return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
                   (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
        }

        //! two short texts alike, without a library call for each name compared
        bool same(std::string_view a, std::string_view b) {
            if (a.size() != b.size())
                return false;
            for (std::size_t i = 0; i < a.size(); ++i)
                if (a[i] != b[i])
                    return false;
            return true;
        }

        /* The bytes that end a plain attribute value: either quote, and
           what a value must not hold as it stands ('<', '&', controls,
           bytes past ASCII); those values take the careful reading.
        */
        struct ValueStops {
            // Indexed by the byte as unsigned char; a plain char may be negative for bytes past
            // ASCII. Stopping at either quote lets one table serve both kinds of value. A value
            // holding the other quote merely takes the slower way, where value() finds nothing to
            // rewrite and leaves it in the buffer.
            bool stop[256] = {};
            constexpr ValueStops() {
                for (int c = 0; c < 0x20; ++c)
                    stop[c] = true;
                for (int c = 0x80; c < 0x100; ++c)
                    stop[c] = true;
                stop[static_cast<unsigned char>('"')] = true;
                stop[static_cast<unsigned char>('\'')] = true;
                stop[static_cast<unsigned char>('<')] = true;
                stop[static_cast<unsigned char>('&')] = true;
            }
        };
        constexpr ValueStops valueStops;

        // `more` asks run() for further bytes and a second try from where the pointer stands.
        // `stop` comes only from utf8Sequence() and reference(); their callers turn it into a Stop
        // with a reason that fits the place, so run() never sees it.
        enum class Step { done, more, stop };

        /* The sequence of a byte of 0x80 or more at p: its length in
           `length`, `more` when it runs past the end, `stop` when it is
           not UTF-8 or not a character of a document.
        */
        Step utf8Sequence(const char* p, const char* end, std::size_t& length) {
            const auto lead = static_cast<unsigned char>(*p);
            // The lead byte alone gives the length: 0xC3 gives 2, 0xE2 gives 3, 0xF0 gives 4. A
            // continuation byte, 0x80 to 0xBF, cannot begin a sequence and gives 0.
            length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
            if (length == 0 || lead > 0xF4)
                return Step::stop;
            // Asked before decoding, so that a character split between two reads is completed
            // instead of being refused.
            if (static_cast<std::size_t>(end - p) < length)
                return Step::more;
            std::size_t i = 0;
            const char32_t c = quorvex::detail::decodeUtf8(p, length, i);
            // The decoder must have used exactly the bytes the lead byte announced. U+FFFD stops
            // the stream although isXmlChar() admits it.
            return i == length && c != 0xFFFD && isXmlChar(c) ? Step::done : Step::stop;
        }

        /* A reference at p ('&'): the character it stands for in `c`, and
           the bytes it takes in `length`. Named references other than the
           five predefined ones stop the stream: only a document type
           declaration could declare them, and the tree reports them.
        */
        Step reference(const char* p, const char* end, char32_t& c, std::size_t& length) {
            constexpr std::size_t longest = 12; // "&#x0010FFFF;"
            // The search for the semicolon is bounded, so a stray '&' does not scan the rest of
            // the buffer. With fewer than 12 bytes at hand the semicolon may still come and the
            // answer is `more`; with 12 or more it is `stop`. A reference padded with further
            // zeros is thus left to the caller's other way of reading.
            const char* limit = std::min(end, p + longest);
            const char* semicolon =
                static_cast<const char*>(std::memchr(p, ';', static_cast<std::size_t>(limit - p)));
            if (semicolon == nullptr)
                return limit == end && end - p < static_cast<std::ptrdiff_t>(longest) ? Step::more
                                                                                      : Step::stop;
            length = static_cast<std::size_t>(semicolon - p) + 1;
            // The name lies between '&' and ';': "&lt;" has length 4 and a name of 2 bytes. For
            // "&;" the name is empty, matches none of the known ones and stops the stream.
            const std::string_view name(p + 1, length - 2);
            if (name.size() >= 2 && name[0] == '#') {
                const bool hex = name[1] == 'x';
                std::size_t i = hex ? 2 : 1;
                // "&#x;" has the marks of a number but no digits. Without this test it would pass
                // the loop untouched as the value 0.
                if (i >= name.size())
                    return Step::stop;
                char32_t value = 0;
                for (; i < name.size(); ++i) {
                    const auto d = static_cast<unsigned char>(name[i]);
                    unsigned digit;
                    if (d >= '0' && d <= '9')
                        digit = d - '0';
                    else if (hex && d >= 'a' && d <= 'f')
                        digit = d - 'a' + 10;
                    else if (hex && d >= 'A' && d <= 'F')
                        digit = d - 'A' + 10;
                    else
                        return Step::stop;
                    // "&#x41;" goes 4, then 4 * 16 + 1 = 65, which is 'A'. Testing the limit after
                    // every digit keeps the value far below what 32 bits hold, so a long row of
                    // digits cannot wrap round to a valid character.
                    value = value * (hex ? 16 : 10) + digit;
                    if (value > 0x10FFFF)
                        return Step::stop;
                }
                c = value;
                return isXmlChar(c) ? Step::done : Step::stop;
            }
            if (name == "lt")
                c = '<';
            else if (name == "gt")
                c = '>';
            else if (name == "amp")
                c = '&';
            else if (name == "apos")
                c = '\'';
            else if (name == "quot")
                c = '"';
            else
                return Step::stop;
            return Step::done;
        }

        //! The file, read a chunk at a time into one buffer.
        class Input {
          public:
            // Runs also when a Stop unwinds the tokenizer, so the descriptor is closed on each way
            // out.
            ~Input() {
                if (descriptor_ >= 0)
                    ::close(descriptor_);
            }
            bool open(const std::string& path) {
                descriptor_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
                if (descriptor_ < 0)
                    return false;
#ifdef POSIX_FADV_SEQUENTIAL
                ::posix_fadvise(descriptor_, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
                // Room for a whole chunk beside a kept remainder of up to one chunk, so ordinary
                // units never make the buffer grow.
                capacity_ = 2 * chunk;
                buffer_.reset(new char[capacity_]);
                return true;
            }
            const char* data() const {
                return buffer_.get();
            }
            std::size_t size() const {
                return filled_;
            }
            bool failed() const {
                return failed_;
            }
            bool exhausted() const {
                return exhausted_;
            }

            /*! Drops the bytes before `keep`, reads on; false when nothing
                more came (the end, an error, or a unit too large to hold).
            */
            bool refill(std::size_t keep) {
                // After the end or a read error there is nothing further to ask for, and the bytes
                // already held stay where they are. Otherwise the bytes from `keep` on move to the
                // front: the caller must count its place from 0 again and drop any view into the
                // buffer.
                if (exhausted_)
                    return false;
                const std::size_t kept = filled_ - keep;
                std::memmove(buffer_.get(), buffer_.get() + keep, kept);
                filled_ = kept;
                // The buffer doubles from 2 MiB as long as an unfinished unit leaves less than a
                // chunk free: 4, 8, 16, then 32 MiB. At 32 MiB it grows no more, and a unit that
                // has filled more than 31 MiB of it is given up as a failure.
                if (capacity_ - filled_ < chunk) {
                    if (capacity_ >= maxUnit) {
                        failed_ = true;
                        return false;
                    }
                    std::unique_ptr<char[]> wider(new char[2 * capacity_]);
                    std::memcpy(wider.get(), buffer_.get(), filled_);
                    buffer_ = std::move(wider);
                    capacity_ *= 2;
                }
                for (;;) {
                    const ssize_t got =
                        ::read(descriptor_, buffer_.get() + filled_, capacity_ - filled_);
                    if (got > 0) {
                        filled_ += static_cast<std::size_t>(got);
                        return true;
                    }
                    // A read broken off by a signal is tried again. Any other result without bytes
                    // ends the input for good, and failed_ tells an error from the plain end of
                    // the file.
                    if (got < 0 && errno == EINTR)
                        continue;
                    failed_ = got < 0;
                    exhausted_ = true;
                    return false;
                }
            }

          private:
            int descriptor_ = -1;
            std::unique_ptr<char[]> buffer_;
            std::size_t capacity_ = 0, filled_ = 0;
            bool failed_ = false, exhausted_ = false;
        };

        //! Thrown to end the stream; the reason goes to the outcome.
        struct Stop {
            // Each reason is a string literal, so the pointer is still good after the tokenizer
            // has been unwound and streamSections() copies the words.
            const char* reason;
        };

        class Tokenizer {
          public:
            // The list is kept by reference and must outlive the tokenizer. found_ runs parallel
            // to it, one flag for each wanted section. State is not reset between runs, so a
            // tokenizer serves one document.
            explicit Tokenizer(const std::vector<SectionTag>& tags) : tags_(tags) {
                found_.assign(tags.size(), false);
            }

            void run(const std::string& path) {
                if (!input_.open(path))
                    throw Stop{"the file cannot be opened"};
                if (!input_.refill(0))
                    throw Stop{"the file is empty or cannot be read"};
                at_ = 0;
                prologue();
                for (;;) {
                    // Here everything held has been used up, so running out of input is the
                    // regular end of the loop. In the middle of a unit, further down, the same
                    // answer from refill() is an error.
                    if (at_ == input_.size()) {
                        if (!input_.refill(at_))
                            break;
                        at_ = 0;
                        continue;
                    }
                    const char* begin = input_.data();
                    const char* p = begin + at_;
                    const char* end = begin + input_.size();
                    const Step step = *p == '<' ? markup(p, end) : text(p, end);
                    // Taken over even when the step wants more: text() has then moved past what it
                    // has already dealt with, while markup() leaves p at the '<' so that the whole
                    // unit is read again.
                    at_ = static_cast<std::size_t>(p - begin);
                    if (step == Step::more) {
                        if (!input_.refill(at_))
                            throw Stop{input_.failed() ? "the file cannot be read whole"
                                                       : "the document ends inside markup"};
                        at_ = 0;
                    }
                }
                if (input_.failed())
                    throw Stop{"the file cannot be read whole"};
                // Reached when the bytes end between units, as in a file cut off after a complete
                // tag. Elements still open, or no root at all, make that an incomplete document.
                if (!rootSeen_ || !open_.empty())
                    throw Stop{"the document has no complete root element"};
            }

          private:
            struct Open {
                // Offsets, not views, because names_ may move as it grows. It holds the open names
                // end to end: with "list" and "row" open it reads "listrow", and the second entry
                // is offset 4, length 3.
                std::size_t offset, length; //!< the name, in names_
            };
            struct Attribute {
                std::string_view name;
                std::string_view raw;                    //!< the value as written
                // An offset and not a view, since later attributes of the same tag append to
                // values_ and may move it. Left at npos, it means that `raw` is already the value
                // to hand on.
                std::size_t decoded = std::string::npos; //!< offset in values_, when rewritten
                std::size_t size = 0;
            };

            // -- the document's start ------------------------------------

            // A byte-order mark and the XML declaration, as the parser
            // takes them: version 1.0, UTF-8 if an encoding is named.
            void prologue() {
                const char* begin = input_.data();
                const char* p = begin;
                const char* end = begin + input_.size();
                if (end - p >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0)
                    p += 3;
                if (end - p >= 6 && std::memcmp(p, "<?xml", 5) == 0 &&
                    isSpace(static_cast<unsigned char>(p[5]))) {
                    // Leaves the white space after "<?xml" in place, because declarationItem()
                    // demands some before every item. The three items are tried in a fixed order,
                    // and only the version is required.
                    p += 5;
                    std::string_view value;
                    if (!declarationItem(p, end, "version", value) || value != "1.0")
                        throw Stop{"an XML declaration other than version 1.0"};
                    if (declarationItem(p, end, "encoding", value)) {
                        std::string code(value);
                        // Encoding names do not depend on case, so "utf-8" passes as well.
                        for (char& c : code)
                            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                        if (code != "UTF-8")
                            throw Stop{"an encoding other than UTF-8"};
                    }
                    if (declarationItem(p, end, "standalone", value) && value != "yes" &&
                        value != "no")
                        throw Stop{"a malformed XML declaration"};
                    while (p < end && isSpace(static_cast<unsigned char>(*p)))
                        ++p;
                    if (end - p < 2 || p[0] != '?' || p[1] != '>')
                        throw Stop{"a malformed XML declaration"};
                    p += 2;
                }
                at_ = static_cast<std::size_t>(p - begin);
            }

            //! ` name = "value"` in the declaration, p moved past it when found
            static bool declarationItem(const char*& p, const char* end, std::string_view name,
                                        std::string_view& value) {
                // Works on a copy of p: when the item is not there, p stays put and the next item
                // can be tried from the same place. Once the name has matched, anything but a
                // quoted value is an error and no longer an absent item.
                const char* q = p;
                if (q == end || !isSpace(static_cast<unsigned char>(*q)))
                    return false;
                while (q < end && isSpace(static_cast<unsigned char>(*q)))
                    ++q;
                if (static_cast<std::size_t>(end - q) < name.size() ||
                    std::string_view(q, name.size()) != name)
                    return false;
                q += name.size();
                while (q < end && isSpace(static_cast<unsigned char>(*q)))
                    ++q;
                if (q == end || *q != '=')
                    throw Stop{"a malformed XML declaration"};
                ++q;
                while (q < end && isSpace(static_cast<unsigned char>(*q)))
                    ++q;
                if (q == end || (*q != '"' && *q != '\''))
                    throw Stop{"a malformed XML declaration"};
                const char quote = *q++;
                const char* close = static_cast<const char*>(
                    std::memchr(q, quote, static_cast<std::size_t>(end - q)));
                if (close == nullptr)
                    throw Stop{"a malformed XML declaration"};
                value = std::string_view(q, static_cast<std::size_t>(close - q));
                p = close + 1;
                return true;
            }

            // -- character data ------------------------------------------

            //! what the text at the current place is for
            enum class TextUse { blank, checked, header };

            // Decides what non-blank text means here. Outside the root, directly in a section
            // element, or in a row and below, it stops the stream; in an element outside the
            // sections it is checked and dropped; directly in a header element it is the header's
            // text.
            TextUse textUse() const {
                if (open_.empty())
                    return TextUse::blank;
                if (section_ < 0)
                    return TextUse::checked;
                return level() == 1 ? TextUse::header : TextUse::blank;
            }

            //! the open element's level inside the section: 0 for the section element
            std::size_t level() const { return open_.size() - 1 - sectionLevel_; }

            void appendHeader(std::string_view piece) {
                if (headerText_.size() + piece.size() > maxHeaderText)
                    throw Stop{"a header text too long to stream"};
                headerText_ += piece;
            }

            // Together with the test in child() this catches both orders of mixing: here text that
            // follows an element, there an element that follows text.
            void nonBlank(TextUse use) {
                if (use == TextUse::blank)
                    throw Stop{open_.empty() ? "text outside the root element"
                                             : "text that a section's walk would read as a node"};
                if (use == TextUse::header) {
                    if (headerElements_)
                        throw Stop{"a header that mixes text and elements"};
                    headerBlank_ = false;
                }
            }

            // Character data up to the next '<', checked as the parser
            // checks it; header text is kept with its line ends as one.
            Step text(const char*& p, const char* end) {
                // Settled once for the whole run of text, as neither the open elements nor
                // headerElements_ can change before the next tag.
                const TextUse use = textUse();
                // a header holding elements reads as "", its blanks are not kept
                const bool keep = use == TextUse::header && !headerElements_;
                while (p < end) {
                    const auto c = static_cast<unsigned char>(*p);
                    if (c == '<')
                        return Step::done;
                    if (isSpace(c)) {
                        if (keep) {
                            if (c == '\r') {
                                // A carriage return is kept as a line feed at once, and
                                // afterReturn_ makes a line feed right behind it vanish: "a\r\nb"
                                // becomes "a\nb", and so does "a\rb". The flag is a member because
                                // the two bytes may fall on either side of a refill.
                                appendHeader("\n");
                                afterReturn_ = true;
                            } else {
                                if (!(c == '\n' && afterReturn_))
                                    appendHeader(std::string_view(p, 1));
                                afterReturn_ = false;
                            }
                        }
                        ++p;
                        continue;
                    }
                    afterReturn_ = false;
                    if (c == '&') {
                        char32_t value = 0;
                        std::size_t length = 0;
                        const Step step = reference(p, end, value, length);
                        if (step != Step::done)
                            return step == Step::more ? Step::more
                                                      : throw Stop{"an unknown reference in text"};
                        // A reference to white space, such as "&#32;", counts as blank here, like
                        // the character itself.
                        if (!(value == ' ' || value == '\t' || value == '\n' || value == '\r'))
                            nonBlank(use);
                        if (keep) {
                            std::string piece;
                            quorvex::detail::appendUtf8(value, piece);
                            appendHeader(piece);
                        }
                        p += length;
                        continue;
                    }
                    if (c < 0x20)
                        throw Stop{"a character a document may not hold"};
                    if (c == ']') {
                        // Three bytes are needed to tell "]]>" from a harmless bracket. Asking for
                        // more keeps the mark from slipping through when it is split between two
                        // reads.
                        if (end - p < 3)
                            return Step::more;
                        if (p[1] == ']' && p[2] == '>')
                            throw Stop{"\"]]>\" in text"};
                    }
                    std::size_t length = 1;
                    if (c >= 0x80) {
                        const Step step = utf8Sequence(p, end, length);
                        if (step != Step::done)
                            return step == Step::more ? Step::more
                                                      : throw Stop{"text that is not UTF-8"};
                    }
                    nonBlank(use);
                    // The whole sequence is appended at once, so the length limit never leaves
                    // half a character behind.
                    if (keep)
                        appendHeader(std::string_view(p, length));
                    p += length;
                }
                return Step::done;
            }

            // -- markup --------------------------------------------------

            Step markup(const char*& p, const char* end) {
                // One byte past the '<' settles the kind of markup. Each of the methods called
                // moves p only when its unit is complete.
                if (end - p < 2)
                    return Step::more;
                if (p[1] == '/')
                    return endTag(p, end);
                if (p[1] == '!')
                    return comment(p, end);
                if (p[1] == '?')
                    throw Stop{"a processing instruction"};
                return startTag(p, end);
            }

            Step comment(const char*& p, const char* end) {
                // Four bytes are looked at before choosing, because "<!-" at the end of the buffer
                // may still become a comment.
                if (end - p < 4)
                    return Step::more;
                if (std::memcmp(p, "<!--", 4) != 0)
                    throw Stop{p[2] == '[' ? "a CDATA section" : "a document type declaration"};
                // Comments are skipped elsewhere, but inside a section they hand the document back
                // to the caller.
                if (section_ >= 0)
                    throw Stop{"a comment inside a section"};
                for (const char* q = p + 4; q < end;) {
                    const auto c = static_cast<unsigned char>(*q);
                    if (c == '-') {
                        // A single '-' is ordinary, "--" must be followed by '>'. With fewer than
                        // three bytes left the comment is read again from its start after a
                        // refill.
                        if (end - q < 3)
                            return Step::more;
                        if (q[1] != '-') {
                            ++q;
                            continue;
                        }
                        if (q[2] != '>')
                            throw Stop{"\"--\" inside a comment"};
                        p = q + 3;
                        return Step::done;
                    }
                    std::size_t length = 1;
                    if (c >= 0x80) {
                        const Step step = utf8Sequence(q, end, length);
                        if (step != Step::done)
                            return step == Step::more ? Step::more
                                                      : throw Stop{"a comment that is not UTF-8"};
                    } else if (c < 0x20 && !isSpace(c)) {
                        throw Stop{"a character a document may not hold"};
                    }
                    q += length;
                }
                return Step::more;
            }

            //! a name at p, moved past it; `more` when it may go on past the end
            static Step name(const char*& p, const char* end, std::string_view& out) {
                const char* q = p;
                if (q == end)
                    return Step::more;
                if (!isNameStart(static_cast<unsigned char>(*q)))
                    throw Stop{static_cast<unsigned char>(*q) >= 0x80 || *q == ':'
                                   ? "a name the stream does not read"
                                   : "a malformed name"};
                while (q < end && isNameChar(static_cast<unsigned char>(*q)))
                    ++q;
                // A name that touches the end of the buffer may go on in the next chunk: "ro"
                // could be the start of "row". It counts as complete only when a byte that ends it
                // has been seen.
                if (q == end)
                    return Step::more;
                if (*q == ':' || static_cast<unsigned char>(*q) >= 0x80)
                    throw Stop{"a name with a prefix or beyond ASCII"};
                if (static_cast<std::size_t>(q - p) > maxName)
                    throw Stop{"a name too long to stream"};
                out = std::string_view(p, static_cast<std::size_t>(q - p));
                p = q;
                return Step::done;
            }

            static const char* skipSpace(const char* p, const char* end) {
                while (p < end && isSpace(static_cast<unsigned char>(*p)))
                    ++p;
                return p;
            }

            Step endTag(const char*& p, const char* end) {
                const char* q = p + 2;
                std::string_view tag;
                if (name(q, end, tag) == Step::more)
                    return Step::more;
                q = skipSpace(q, end);
                if (q == end)
                    return Step::more;
                if (*q != '>' || open_.empty())
                    throw Stop{"a malformed end tag"};
                // Comparing with the innermost open name is enough to enforce nesting:
                // "<a><b></a>" fails here, since "b" is on top.
                const Open& top = open_.back();
                if (std::string_view(names_).substr(top.offset, top.length) != tag)
                    throw Stop{"an end tag that does not match its start tag"};
                p = q + 1;
                close();
                return Step::done;
            }

            Step startTag(const char*& p, const char* end) {
                const char* q = p + 1;
                std::string_view tag;
                if (name(q, end, tag) == Step::more)
                    return Step::more;
                // Emptied on each try, because a tag that was cut off is read again from '<' and
                // would otherwise collect its first attributes twice. values_ must not be cleared
                // before the tag's row has been handed over, as cells may point into it.
                attributes_.clear();
                values_.clear();
                bool empty = false;
                for (;;) {
                    // Remembers where the last name or value ended. If no white space was skipped
                    // and the tag does not close here, two attributes touch, as in a=\"1\"b=\"2\".
                    const char* afterName = q;
                    q = skipSpace(q, end);
                    if (q == end)
                        return Step::more;
                    if (*q == '>') {
                        ++q;
                        break;
                    }
                    if (*q == '/') {
                        if (end - q < 2)
                            return Step::more;
                        if (q[1] != '>')
                            throw Stop{"a malformed start tag"};
                        q += 2;
                        empty = true;
                        break;
                    }
                    if (q == afterName)
                        throw Stop{"attributes without white space between them"};
                    Attribute attribute;
                    if (name(q, end, attribute.name) == Step::more)
                        return Step::more;
                    // A prefixed declaration such as xmlns:a never gets this far; name() already
                    // stops at the colon.
                    if (attribute.name == "xmlns")
                        throw Stop{"a namespace declaration"};
                    q = skipSpace(q, end);
                    if (q == end)
                        return Step::more;
                    if (*q != '=')
                        throw Stop{"an attribute without a value"};
                    q = skipSpace(q + 1, end);
                    if (q == end)
                        return Step::more;
                    if (*q != '"' && *q != '\'')
                        throw Stop{"an attribute value without quotes"};
                    const char quote = *q++;
                    // most values are plain: one pass finds their end
                    const char* plainEnd = q;
                    while (plainEnd < end &&
                           !valueStops.stop[static_cast<unsigned char>(*plainEnd)])
                        ++plainEnd;
                    // Taken only if the scan ended at the value's own quote. Ending at anything
                    // else, or at the end of the buffer, leads to the search for the closing quote
                    // below.
                    if (plainEnd < end && *plainEnd == quote &&
                        static_cast<std::size_t>(plainEnd - q) <= maxValue) {
                        attribute.raw = std::string_view(q, static_cast<std::size_t>(plainEnd - q));
                        attributes_.push_back(attribute);
                        if (attributes_.size() > maxAttributes)
                            throw Stop{"an element with many attributes"};
                        q = plainEnd + 1;
                        continue;
                    }
                    const char* close = static_cast<const char*>(
                        std::memchr(q, quote, static_cast<std::size_t>(end - q)));
                    // The limit applies to unfinished values too. Otherwise a quote that is never
                    // closed would have the buffer grow to its full size before the stream gave
                    // up.
                    if (close == nullptr)
                        return static_cast<std::size_t>(end - q) > maxValue
                                   ? throw Stop{"an attribute value too long to stream"}
                                   : Step::more;
                    attribute.raw = std::string_view(q, static_cast<std::size_t>(close - q));
                    if (attribute.raw.size() > maxValue)
                        throw Stop{"an attribute value too long to stream"};
                    value(attribute);
                    attributes_.push_back(attribute);
                    if (attributes_.size() > maxAttributes)
                        throw Stop{"an element with many attributes"};
                    q = close + 1;
                }
                // From here on the tag is complete and cannot ask for more bytes, so its names may
                // be recorded and its element opened exactly once.
                p = q;
                checkNames(tag);
                element(tag, empty);
                return Step::done;
            }

            /* An attribute value as its cell reads: references replaced,
               each white-space character a blank, a line end one blank.
               Values that need neither stay where they are.
            */
            void value(Attribute& attribute) {
                const char* p = attribute.raw.data();
                const char* end = p + attribute.raw.size();
                const char* plain = p;
                while (plain < end) {
                    const auto c = static_cast<unsigned char>(*plain);
                    if (c >= 0x20 && c < 0x80 && c != '<' && c != '&') {
                        ++plain;
                    } else if (c >= 0x80) {
                        std::size_t length = 0;
                        if (utf8Sequence(plain, end, length) != Step::done)
                            throw Stop{"an attribute value that is not UTF-8"};
                        plain += length;
                    } else {
                        break;
                    }
                }
                if (plain == end)
                    return;
                // The first byte that needs work has been found. What was scanned before it is
                // copied as it is, and the rest follows piece by piece. "a&amp;b" takes 7 bytes as
                // written and 3 here.
                attribute.decoded = values_.size();
                values_.append(p, static_cast<std::size_t>(plain - p));
                for (p = plain; p < end;) {
                    const auto c = static_cast<unsigned char>(*p);
                    if (c == '<')
                        throw Stop{"'<' in an attribute value"};
                    if (c == '&') {
                        char32_t ch = 0;
                        std::size_t length = 0;
                        // The closing quote is known, so a reference that runs past the value's
                        // end is an error; `more` is treated like `stop`.
                        if (reference(p, end, ch, length) != Step::done)
                            throw Stop{"an unknown reference in an attribute value"};
                        // Appended as it is, even when it is white space: "&#10;" stays a line
                        // feed, whereas a line feed written directly becomes a blank below.
                        quorvex::detail::appendUtf8(ch, values_);
                        p += length;
                    } else if (c == '\r') {
                        values_ += ' ';
                        // Both bytes of a line end are taken together, so "a\r\nb" gives \"a b\"
                        // with a single blank.
                        p += (end - p >= 2 && p[1] == '\n') ? 2 : 1;
                    } else if (c == '\n' || c == '\t') {
                        values_ += ' ';
                        ++p;
                    } else if (c < 0x20) {
                        throw Stop{"a character a document may not hold"};
                    } else {
                        std::size_t length = 1;
                        if (c >= 0x80 && utf8Sequence(p, end, length) != Step::done)
                            throw Stop{"an attribute value that is not UTF-8"};
                        values_.append(p, length);
                        p += length;
                    }
                }
                attribute.size = values_.size() - attribute.decoded;
            }

            /* The names of a tag: no attribute twice, and not so many
               distinct names that the parser would refuse them. A tag
               named as the one before it is known already.
            */
            void checkNames(std::string_view tag) {
                if (!same(tag, lastTag_)) {
                    lastTag_.assign(tag);
                    knowName(tag);
                }
                // The same names in the same order as in the last tag have already been compared
                // and counted. In a long list of rows this saves the pairwise search and the
                // look-ups for nearly every tag.
                bool alike = attributes_.size() == lastAttributes_.size();
                for (std::size_t k = 0; alike && k < attributes_.size(); ++k)
                    alike = same(attributes_[k].name, lastAttributes_[k]);
                if (alike)
                    return;
                for (std::size_t k = 0; k < attributes_.size(); ++k) {
                    for (std::size_t j = 0; j < k; ++j)
                        if (attributes_[j].name == attributes_[k].name)
                            throw Stop{"an attribute given twice"};
                    knowName(attributes_[k].name);
                }
                // Replaced only after every name has passed, so the remembered list is one known
                // to be free of repeats.
                lastAttributes_.clear();
                for (const Attribute& a : attributes_)
                    lastAttributes_.emplace_back(a.name);
            }

            void knowName(std::string_view name) {
                known_.emplace(name);
                if (known_.size() > maxNames)
                    throw Stop{"many distinct names"};
            }

            // -- elements and sections -----------------------------------

            int sectionOf(std::string_view tag) const {
                for (std::size_t k = 0; k < tags_.size(); ++k)
                    if (tags_[k].tag == tag)
                        return static_cast<int>(k);
                return -1;
            }

            // Opens an element whose tag is complete and checked. Whatever concerns the section
            // happens before the element is pushed, so level() in child() is still that of the
            // parent.
            void element(std::string_view tag, bool empty) {
                if (open_.empty()) {
                    if (rootSeen_)
                        throw Stop{"content after the root element"};
                    rootSeen_ = true;
                }
                if (open_.size() >= maxDepth)
                    throw Stop{"elements nested deeply"};
                // The wanted tags are looked for at any depth, not just below the root. Each may
                // occur once in a document, and none inside another.
                const int section = sectionOf(tag);
                if (section >= 0) {
                    if (section_ >= 0)
                        throw Stop{"a section inside a section"};
                    if (found_[static_cast<std::size_t>(section)])
                        throw Stop{"a section that repeats"};
                    found_[static_cast<std::size_t>(section)] = true;
                    section_ = section;
                    // The number of elements open around the section. With only the root open it
                    // is 1; once the section element is pushed level() gives 2 - 1 - 1 = 0, in a
                    // header element 1, in a row 2.
                    sectionLevel_ = open_.size();
                    headers_ = 0;
                    rows_ = 0;
                    rowList_ = false;
                } else if (section_ >= 0) {
                    child(tag);
                }
                open_.push_back({names_.size(), tag.size()});
                names_ += tag;
                // An empty element takes the same way out as one with an end tag, so \"<a/>\" and
                // \"<a></a>\" lead to the same calls.
                if (empty)
                    close();
            }

            const SectionTag& tag() const { return tags_[static_cast<std::size_t>(section_)]; }

            // A child element inside the open section.
            void child(std::string_view name) {
                // The parent's level: 0 for a new header element, 1 for an element inside a
                // header. Deeper elements fall through both branches; their tags are checked, but
                // nothing of them is passed on or counted.
                const std::size_t at = level();
                if (at == 0) {
                    // a header element; only the last may hold elements
                    if (rowList_ && tag().rows)
                        throw Stop{"a row list that is not the last header"};
                    ++headers_;
                    rows_ = 0;
                    headerName_.assign(name);
                    headerText_.clear();
                    headerBlank_ = true;
                    headerElements_ = false;
                    // Begins each header afresh. Without it, a header ending in a carriage return
                    // would swallow a line feed at the start of the next one.
                    afterReturn_ = false;
                } else if (at == 1) {
                    // a data row of the header, should it be the row list
                    if (!headerBlank_)
                        throw Stop{"a header that mixes text and elements"};
                    // From now on the header counts as a list. Its blanks gathered so far are
                    // dropped, and text() keeps no more of them.
                    headerElements_ = true;
                    headerText_.clear();
                    if (tag().rows) {
                        cells_.clear();
                        for (const Attribute& a : attributes_)
                            cells_.push_back(
                                a.decoded == std::string::npos
                                    ? a.raw
                                    : std::string_view(values_).substr(a.decoded, a.size));
                        // Called as soon as the row's start tag has been read. The index counts
                        // from 0, and the cells follow the order of the attributes as written.
                        // They point into the buffer or into values_, both reused for later tags,
                        // so a receiver must copy what it wants to keep.
                        tag().receiver->row(rows_, cells_.data(), cells_.size());
                    }
                    // Counted whether or not the section wants its rows, as endSection() reports
                    // the number either way.
                    ++rows_;
                }
            }

            void close() {
                const std::size_t closing = open_.back().offset;
                if (section_ >= 0) {
                    // Read before the element is popped, so this is the closing element's own
                    // level, unlike in child(), where it is the parent's.
                    const std::size_t at = level();
                    if (at == 1)
                        endHeader();
                    else if (at == 0)
                        endSection();
                }
                open_.pop_back();
                names_.resize(closing);
            }

            void endHeader() {
                const std::string_view text =
                    headerElements_ ? std::string_view() : detail::trimBlanks(headerText_);
                // A header is reported when it ends, after the rows inside it. For a header B with
                // three elements in a section that wants rows the calls are row 0, row 1, row 2,
                // then B with an empty text.
                tag().receiver->header(headerName_, text);
                if (!headerElements_ && !headerBlank_ && tag().rows)
                    rowText_ = true;
                else
                    rowText_ = false;
                // These flags describe the latest header only, so when the section ends they tell
                // what its last header held. A text in an earlier header does no harm; each later
                // header overwrites rowText_.
                rowList_ = headerElements_;
                if (!headerElements_)
                    rows_ = 0;
            }

            // Runs while the section element is still open. A section must have held at least one
            // header, and where rows are wanted, its last header must not hold text.
            void endSection() {
                if (headers_ == 0)
                    throw Stop{"a section without headers"};
                if (rowText_)
                    throw Stop{"a row list that holds text"};
                // A last header without elements gives 0. The three elements of the example in
                // endHeader() give 3.
                tag().receiver->end(rowList_ ? rows_ : 0);
                // Back outside any section: comments are allowed again, text is merely checked,
                // and another wanted section may begin. tag() must not be called from here on, as
                // it uses this number as an index.
                section_ = -1;
            }

            const std::vector<SectionTag>& tags_;
            Input input_;
            std::size_t at_ = 0;
            std::vector<Open> open_;
            std::string names_;
            bool rootSeen_ = false;
            std::vector<bool> found_;

            // the tag being read
            std::vector<Attribute> attributes_;
            std::string values_;
            std::vector<std::string_view> cells_;
            std::string lastTag_;
            std::vector<std::string> lastAttributes_;
            std::unordered_set<std::string> known_;

            // the section being read
            int section_ = -1;
            // Meaningful only while section_ is 0 or more; level() relies on it.
            std::size_t sectionLevel_ = 0;
            std::size_t headers_ = 0, rows_ = 0;
            bool rowList_ = false; //!< the last header ended holding elements
            bool rowText_ = false; //!< the last header ended holding text
            std::string headerName_, headerText_;
            bool headerBlank_ = true, headerElements_ = false, afterReturn_ = false;
        };

    }

    StreamOutcome streamSections(const std::string& path, const std::vector<SectionTag>& tags) {
        // Starts as not read and is marked read only after run() has come back. Receivers are
        // called while the file is being read, so if a Stop comes late they have already been
        // given part of the document, and the caller must be ready to drop that. Only Stop is
        // caught here; other exceptions, such as one for memory, pass through to the caller.
        StreamOutcome outcome;
        try {
            Tokenizer tokenizer(tags);
            tokenizer.run(path);
            outcome.read = true;
        } catch (const Stop& stop) {
            outcome.reason = stop.reason;
        }
        return outcome;
    }
#else
    // The platform's DOM reads every document on Windows.
    StreamOutcome streamSections(const std::string&, const std::vector<SectionTag>&) {
        // No receiver is called here; the outcome alone sends the caller to its other way of
        // reading.
        return {false, "the platform's DOM reads the document"};
    }
#endif

}
