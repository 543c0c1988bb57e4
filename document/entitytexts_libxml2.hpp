// The texts that entity references stand for, as the reference walk reads
// them, within one budget for the whole document. Internal to the compact
// document's builder.

#ifndef quorvex_entitytexts_libxml2_hpp
#define quorvex_entitytexts_libxml2_hpp

#include <libxml/entities.h>
#include <libxml/tree.h>

#include <cstddef>
#include <map>
#include <string>
#include <utility>

namespace quorvex::xml::detail {

    /*! The parser bounds the size of one text and the nesting of entities,
        not how often a reference repeats: one 50 kB entity referenced
        50,000 times stands for gigabytes of text. Every reference spends
        what it expands to from a budget, counted before the text is made;
        once the budget is spent, the references give no text and the
        first one past it keeps its line for the message.
    */
    class EntityTexts {
      public:
        explicit EntityTexts(std::size_t budget) : budget_(budget) {}

        /*! The text of a reference to the entity in element content, at
            the line of the element it stands in; null when the budget is
            spent (or the entity is unknown: an empty text).
        */
        const std::string* reference(const xmlEntity* entity, int line);
        /*! The text of an attribute value with entity references in it, as
            the parser hands it over ("&name;" kept, "&#38;" for '&').
            False when the budget is spent.
        */
        bool attributeValue(xmlDoc* document, const char* value, std::size_t length, int line,
                            std::string& text);

        bool spent() const { return spent_ > budget_; }
        //! the line of the first reference past the budget
        int line() const { return line_; }

      private:
        bool spend(const xmlEntity* entity, int line);
        std::size_t sum(std::size_t a, std::size_t b) const {
            return a > budget_ || b > budget_ - a ? budget_ + 1 : a + b;
        }
        std::size_t expanded(const xmlEntity* entity);
        std::size_t length(const xmlNode* first);

        std::size_t budget_;
        std::size_t spent_ = 0;
        int line_ = 0;
        std::map<const xmlEntity*, std::size_t> sizes_;
        //! the entity's text, with the node list it was made from
        std::map<const xmlEntity*, std::pair<const xmlNode*, std::string>> texts_;
    };

}

#endif
