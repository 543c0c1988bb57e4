// The compact document's inspectors: what the section walks read from it.

#include <document/compactdocument.hpp>

namespace quorvex::xml {

    using detail::isBlank;
    using detail::trimBlanks;

    void CompactDocument::collect(Id parent, bool keepSpace, TextBuilder& builder,
                                  std::size_t depth) const {
        // White space dropped before the first child has no node of its own, so the flag is what
        // carries it into the text.
        if (nodes_[parent].kind == Element && (nodes_[parent].flags & BlankFirst))
            builder.pendingBlank = true;
        for (Id id = nodes_[parent].firstChild; id != none; id = nodes_[id].next) {
            const NodeRecord& node = nodes_[id];
            switch (node.kind) {
                case Element: {
                    // The child gets a builder of its own and its own Preserve flag, not the
                    // parent's keepSpace, before its text is merged into the surrounding text.
                    TextBuilder sub;
                    collect(id, (node.flags & Preserve) != 0, sub, depth + 1);
                    builder.merge(sub);
                    break;
                }
                case Text: {
                    const std::string_view piece = content(node);
                    // Without keepSpace a blank piece leaves only a pending blank behind; with it,
                    // the piece is appended as it stands.
                    if (!keepSpace && isBlank(piece))
                        builder.pendingBlank = true;
                    else if (!piece.empty())
                        builder.append(piece);
                    break;
                }
                // Appended without the blank test, so a CDATA section of spaces is not reduced to
                // a pending blank.
                case CData: builder.appendCData(content(node)); break;
                case EntityReference:
                    // the entity's text as it stands, all of it
                    if (node.size > 0)
                        builder.append(content(node));
                    break;
                // Comments and instructions add no text, but the BlankAfter test below still
                // applies to them.
                default: break;
            }
            if (node.flags & BlankAfter)
                builder.pendingBlank = true;
        }
    }

    std::string CompactDocument::text(Id id) const {
        const NodeRecord& node = nodes_[id];
        switch (node.kind) {
            case Element:
            case DocumentNode: {
                TextBuilder builder;
                // A document node carries no Preserve setting here, so its text is trimmed.
                const bool keep = node.kind == Element && (node.flags & Preserve) != 0;
                collect(id, keep, builder, 0);
                return keep ? builder.text : builder.trimmed();
            }
            case Text: {
                // A text node has no setting of its own: its parent's decides whether the ends are
                // trimmed.
                const bool keep = (nodes_[node.parent].flags & Preserve) != 0;
                return std::string(keep ? content(node) : trimBlanks(content(node)));
            }
            case CData:
            case Comment:
            case Instruction: return std::string(content(node));
            // On its own a reference reads as empty; its text counts only when collect gathers an
            // enclosing node.
            case EntityReference: break;
        }
        return std::string();
    }

    std::string_view CompactDocument::typeString(Id id) const {
        switch (nodes_[id].kind) {
            case Element: return "element";
            case Text: return "text";
            case CData: return "cdatasection";
            case Comment: return "comment";
            case Instruction: return "processinginstruction";
            case EntityReference: return "entityreference";
            case DocumentNode: return "document";
        }
        return "";
    }

    std::string_view CompactDocument::name(Id id) const {
        // The view points into names_, so it must not be kept across an intern call that may grow
        // that vector.
        return names_[nodes_[id].name];
    }

    std::vector<CompactDocument::Id> CompactDocument::children(Id id) const {
        std::vector<Id> list;
        for (Id child = nodes_[id].firstChild; child != none; child = nodes_[child].next)
            list.push_back(child);
        return list;
    }

    std::size_t CompactDocument::attributeCount(Id id) const {
        const NodeRecord& node = nodes_[id];
        // The kind is tested first because data is a text offset in other nodes, and none marks an
        // element without attributes.
        return node.kind == Element && node.data != none ? attributeCells_[node.data].size() : 0;
    }

    std::string_view CompactDocument::attributeName(Id id, std::size_t k) const {
        // For an element, size is an index into attributeNames_, while its values are found
        // through data. Valid only when k is below attributeCount.
        return names_[attributeNames_[nodes_[id].size][k]];
    }

    const std::string& CompactDocument::attributeCell(Id id, std::size_t k) const {
        return attributeCells_[nodes_[id].data][k];
    }

    std::vector<CompactDocument::Id>
    CompactDocument::elementsByTagName(std::string_view tag) const {
        std::vector<Id> found;
        const auto known = nameIds_.find(std::string(tag));
        // A tag that was never interned cannot match. One with a colon is refused because prefixed
        // elements are matched by their local name.
        if (known == nameIds_.end() || tag.find(':') != std::string_view::npos)
            return found;
        // Interned names are unique, so comparing ids is enough and no strings are compared in the
        // loop.
        const Id wanted = known->second;
        for (Id id = 0; id < nodes_.size(); ++id) {
            const NodeRecord& node = nodes_[id];
            if (node.kind != Element)
                continue;
            Id matched = node.name;
            // For an element a:row, node.name is the id of the full name and localNames_ holds the
            // id of row, which is the one a tag must equal.
            if (!localNames_.empty()) {
                const auto local = localNames_.find(id);
                if (local != localNames_.end())
                    matched = local->second;
            }
            if (matched == wanted)
                found.push_back(id);
        }
        return found;
    }

    void CompactDocument::countRowReads(std::string_view tag) {
        for (const Id section : elementsByTagName(tag)) {
            // Ends as the section's last child, whose element children are taken as the rows.
            Id rowList = none;
            for (Id child = nodes_[section].firstChild; child != none; child = nodes_[child].next)
                rowList = child;
            if (rowList == none)
                continue;
            for (Id row = nodes_[rowList].firstChild; row != none; row = nodes_[row].next) {
                // The count stops at 255 and does not wrap.
                const NodeRecord& node = nodes_[row];
                if (node.kind == Element && node.data != none && reads_[node.data] < 255)
                    ++reads_[node.data];
            }
        }
    }

    void CompactDocument::appendCells(Id id, std::vector<std::string>& row) {
        const NodeRecord& node = nodes_[id];
        if (node.kind != Element || node.data == none)
            return;
        std::vector<std::string>& cells = attributeCells_[node.data];
        std::uint8_t& reads = reads_[node.data];
        // With a count of 2 the first call copies and leaves 1, and the second may move. An
        // element never counted has 0 and may be moved from at once, so all counting must come
        // before the first appendCells.
        const bool last = reads <= 1;
        // A count of 255 may stand for more reads than that, so it is never lowered and those
        // cells are always copied.
        if (reads > 0 && reads < 255)
            --reads;
        // Moving replaces the whole row, so it is done only when the row is empty. Afterwards the
        // element's cells are gone and must not be read again.
        if (last && row.empty())
            row = std::move(cells);
        else
            row.insert(row.end(), cells.begin(), cells.end());
    }

    CompactDocument::Id CompactDocument::intern(std::string_view name) {
        std::string key(name);
        const auto known = nameIds_.find(key);
        if (known != nameIds_.end())
            return known->second;
        // The id is the position the name is about to take in names_, so it must be read before
        // the push.
        const Id id = static_cast<Id>(names_.size());
        names_.push_back(key);
        nameIds_.emplace(std::move(key), id);
        return id;
    }

}
