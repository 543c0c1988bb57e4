// Entity texts: each reference's text is the content of the entity's
// nodes as the parser built them, every node's content in turn.

#include <document/entitytexts_libxml2.hpp>

#include <cstring>

namespace quorvex::xml::detail {

    namespace {

        // Turns entity references into text and counts how much text they stand for. libxml2
        // splits an attribute value into nodes; the known entities in it are charged to the budget
        // first, and text is built only if the budget holds. Sizes come from two methods that call
        // each other, one walking node lists and one remembering a size per entity. The uses noted
        // on the way let the count be taken again later.
        const char* chars(const xmlChar* s) {
            return reinterpret_cast<const char*>(s);
        }

        // libxml2 hangs the entity itself on a reference node's children pointer. It is null for
        // an unknown entity, so callers test it first.
        const xmlEntity* entityOf(const xmlNode* reference) {
            return reinterpret_cast<const xmlEntity*>(reference->children);
        }

        // what one node of a reference's list reads as
        void appendContent(const xmlNode* node, std::string& text) {
            if (node->type == XML_TEXT_NODE) {
                if (node->content)
                    text += chars(node->content);
                return;
            }
            // The library returns a fresh copy that the caller must free; a text node, read above,
            // needs none.
            xmlChar* content = xmlNodeGetContent(node);
            if (content)
                text += chars(content);
            xmlFree(content);
        }

    }

    bool EntityTexts::attributeValue(xmlDoc* document, const char* value, std::size_t length,
                                     int line, std::string& text) {
        xmlNode* list = xmlStringLenGetNodeList(document, reinterpret_cast<const xmlChar*>(value),
                                                static_cast<int>(length));
        bool ok = true;
        // Each known reference is noted for settle() even after the budget has run out; `ok` only
        // stops further spending. On failure the text stays empty.
        for (const xmlNode* node = list; node; node = node->next)
            if (node->type == XML_ENTITY_REF_NODE && entityOf(node)) {
                uses_.emplace_back(entityOf(node), line);
                ok = ok && spend(entityOf(node), line);
            }
        text.clear();
        for (const xmlNode* node = list; node && ok; node = node->next) {
            const std::size_t from = text.size();
            appendContent(node, text);
            // an entity's text in an attribute value is normalised as the
            // value's own text was: every white-space character a blank
            if (node->type == XML_ENTITY_REF_NODE)
                for (std::size_t i = from; i < text.size(); ++i)
                    if (text[i] == '\t' || text[i] == '\n' || text[i] == '\r')
                        text[i] = ' ';
        }
        xmlFreeNodeList(list);
        return ok;
    }

    // Counts the noted uses again, in their order, with no remembered sizes, so lengths follow the
    // entities' nodes as they now stand. A budget already spent is not reopened.
    bool EntityTexts::settle() {
        if (spent())
            return false;
        sizes_.clear();
        spent_ = 0;
        for (const auto& [entity, line] : uses_)
            if (!spend(entity, line))
                return false;
        return true;
    }

    const std::string& EntityTexts::text(const xmlEntity* entity) {
        const auto known = texts_.find(entity);
        if (known != texts_.end())
            return known->second;
        std::string& text = texts_[entity];
        for (const xmlNode* node = entity->children; node; node = node->next) {
            xmlChar* content = xmlNodeGetContent(node);
            if (content)
                text += chars(content);
            xmlFree(content);
        }
        return text;
    }

    // Once the budget is spent this returns early, so line_ keeps the first reference past it.
    // With a budget of 100 and 60 spent, a size of 50 gives 101, not 110.
    bool EntityTexts::spend(const xmlEntity* entity, int line) {
        if (spent())
            return false;
        spent_ = sum(spent_, expanded(entity));
        if (spent())
            line_ = line;
        return !spent();
    }

    // Length of an entity's text once every reference in it is expanded;
    // past the budget it counts as just over it.
    std::size_t EntityTexts::expanded(const xmlEntity* entity) {
        const auto known = sizes_.find(entity);
        if (known != sizes_.end())
            return known->second;
        // Must be set before the walk: if a refers to b and b to a, the inner look-up of a finds
        // this entry and the recursion ends.
        sizes_[entity] = budget_ + 1; // a reference loop counts as too much
        const std::size_t size = length(entity->children);
        sizes_[entity] = size;
        return size;
    }

    // Elements count for their attribute values and content, not their tags. The walk ends once
    // the total passes the budget.
    std::size_t EntityTexts::length(const xmlNode* first) {
        std::size_t total = 0;
        for (const xmlNode* node = first; node && total <= budget_; node = node->next) {
            switch (node->type) {
                case XML_ENTITY_REF_NODE:
                    total = sum(total, entityOf(node) ? expanded(entityOf(node)) : 0);
                    break;
                case XML_ELEMENT_NODE:
                    for (const xmlAttr* a = node->properties; a; a = a->next)
                        total = sum(total, length(a->children));
                    total = sum(total, length(node->children));
                    break;
                default:
                    if (node->content)
                        total = sum(total, std::strlen(chars(node->content)));
                    break;
            }
        }
        return total;
    }

}
