// A look over a document's bytes before it is parsed, for start tags with
// more attributes than a document may hold. Internal.

#ifndef quorvex_attributescan_hpp
#define quorvex_attributescan_hpp

#include <cstddef>
#include <string_view>

namespace quorvex::xml::detail {

    /*! The 1-based line of the first start tag with more than `limit`
        attributes, 0 when there is none. The parser checks every new
        attribute of a tag against all earlier ones, so such a tag costs
        the square of its size; this look costs the size of the document.
        Comments, CDATA sections, instructions and the document type
        declaration are stepped over; the bytes are read in code units of
        the width their first bytes show (UTF-8 and other ASCII-based
        encodings, UTF-16, UCS-4).
    */
    std::size_t crowdedTagLine(std::string_view bytes, std::size_t limit);

}

#endif
