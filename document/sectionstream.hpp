// One pass over a document's bytes that hands the readers their sections
// as it goes, without holding the document: the header texts of each
// section and the attribute values of its data rows. It serves the plain
// shape that input documents have; for anything else it says that the
// whole tree is needed, and the caller loads the compact document.

#ifndef quorvex_sectionstream_hpp
#define quorvex_sectionstream_hpp

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::xml {

    /*! Receives the one element of a section tag, in document order:
        header() for every header node, the row list's after its rows,
        row() for every data row, and end() when the element closes.
    */
    class SectionReceiver {
      public:
        virtual ~SectionReceiver() = default;
        //! a header element: its name and its text as the walk reads it (UTF-8)
        virtual void header(std::string_view name, std::string_view text) = 0;
        /*! data row `index` (from 0) of the row list, with its attribute
            values in document order; the views last until the call returns
        */
        virtual void row(std::size_t index, const std::string_view* cells, std::size_t count) = 0;
        //! the section element has ended; its row list held `rows` data rows
        virtual void end(std::size_t rows) = 0;
    };

    //! A section tag the stream looks for, and who receives its element.
    struct SectionTag {
        std::string_view tag;
        SectionReceiver* receiver = nullptr;
        bool rows = true; //!< whether the receiver wants the data rows
    };

    //! How a stream ended.
    struct StreamOutcome {
        bool read = false;  //!< every section was handed over
        std::string reason; //!< otherwise: why the document needs its whole tree

        explicit operator bool() const { return read; }
    };

    /*! Streams the file at the path to the receivers of the tags. When
        the outcome is not `read`, the receivers may have heard part of
        the document and what they kept must be dropped: the document has
        a shape the stream does not serve (a document type declaration,
        namespaces, CDATA, comments or mixed text inside a section, a
        section that repeats or nests, a row list that is not the last
        header), cannot be opened, or is not well-formed. Loading the
        compact document then gives its outcome and, for a fault, the
        message with its line.
    */
    StreamOutcome streamSections(const std::string& path, const std::vector<SectionTag>& tags);

}

#endif
