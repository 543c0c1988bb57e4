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
#include <vector>

namespace quorvex::xml::detail {

    /*! The parser bounds the size of one text and the nesting of entities,
        not how often a reference repeats: one 50 kB entity referenced
        50,000 times stands for gigabytes of text. Every reference spends
        what it expands to from a budget, in document order, and the first
        one past it keeps its line for the message.

        An entity's nodes are made at its first use and may still change
        later in the parse: an entity whose text the parser dropped in
        element content (white space only) gets its nodes from its first
        use in an attribute. So the texts of references in element content
        are taken, and the budget settled, once the parse is over, when a
        DOM would read them; attribute values are read as they come, under
        the same budget, so that none is ever made past it.
    */
    class EntityTexts {
      public:
        explicit EntityTexts(std::size_t budget) : budget_(budget) {}

        //! notes a reference in element content, in the element at the line
        void reference(const xmlEntity* entity, int line) {
            if (entity)
                uses_.emplace_back(entity, line);
        }
        /*! The text of an attribute value with entity references in it, as
            the parser hands it over ("&name;" kept, "&#38;" for '&').
            False when the budget is spent.
        */
        bool attributeValue(xmlDoc* document, const char* value, std::size_t length, int line,
                            std::string& text);

        /*! Spends the budget over every reference of the document, in
            order, with the entities' final nodes; false when it is spent.
        */
        bool settle();
        //! an entity's final text, once settled
        const std::string& text(const xmlEntity* entity);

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
        std::vector<std::pair<const xmlEntity*, int>> uses_; //!< every reference, in order
        std::map<const xmlEntity*, std::size_t> sizes_;
        std::map<const xmlEntity*, std::string> texts_;
    };

}

#endif
