// How an element's text is put together from its descendants: shared by
// the document adapter and the compact document a run reads. Internal.

#ifndef quorvex_elementtext_hpp
#define quorvex_elementtext_hpp

#include <algorithm>
#include <string>
#include <string_view>

namespace quorvex::xml::detail {

    inline bool isBlank(char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r';
    }

    inline bool isBlank(std::string_view s) {
        return std::all_of(s.begin(), s.end(), [](char c) { return isBlank(c); });
    }

    inline std::string_view trimBlanks(std::string_view s) {
        std::size_t begin = 0, end = s.size();
        while (begin < end && isBlank(s[begin]))
            ++begin;
        while (end > begin && isBlank(s[end - 1]))
            --end;
        return s.substr(begin, end - begin);
    }

    /*! The text of an element: the texts of its descendants in order, with
        one blank where dropped white space separated two of them (never at
        the start), white space that ends an element carrying over to its
        parent. CDATA positions are kept so that trimming never cuts into
        a CDATA section.
    */
    struct ElementText {
        std::string text;
        bool pendingBlank = false;
        std::size_t cdataFirst = std::string::npos;
        std::size_t cdataLast = 0;

        //! a text node's or an entity's text
        void append(std::string_view piece) {
            if (pendingBlank && !text.empty())
                text += ' ';
            text += piece;
            pendingBlank = false;
        }

        //! a CDATA section, even an empty one, takes the pending blank
        void appendCData(std::string_view content) {
            if (pendingBlank && !text.empty())
                text += ' ';
            pendingBlank = false;
            const std::size_t from = text.size();
            text += content;
            cdataFirst = std::min(cdataFirst, from);
            cdataLast = std::max(cdataLast, text.size());
        }

        /*! A child element's text. Its CDATA positions count from where it
            would start without the blank put before it, as the reference
            DOM counts them; trimming then stops one place earlier.
        */
        void merge(const ElementText& child) {
            if (!child.text.empty() || child.cdataFirst != std::string::npos) {
                const std::size_t offset = text.size();
                if (pendingBlank && !text.empty())
                    text += ' ';
                pendingBlank = false;
                text += child.text;
                if (child.cdataFirst != std::string::npos)
                    cdataFirst = std::min(cdataFirst, offset + child.cdataFirst);
                if (child.cdataLast > 0)
                    cdataLast = std::max(cdataLast, offset + child.cdataLast);
            }
            if (child.pendingBlank)
                pendingBlank = true;
        }

        //! both ends without blanks, CDATA sections left whole
        std::string trimmed() const {
            std::size_t begin = 0, end = text.size();
            const std::size_t beginLimit = std::min(cdataFirst, text.size());
            while (begin < beginLimit && isBlank(text[begin]))
                ++begin;
            const std::size_t endLimit = std::max(cdataLast, begin);
            while (end > endLimit && isBlank(text[end - 1]))
                --end;
            return text.substr(begin, end - begin);
        }
    };

}

#endif
