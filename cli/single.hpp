// A single run: one document, its result document, JSON, report and trace.

#ifndef quorvex_cli_single_hpp
#define quorvex_cli_single_hpp

#include <calculator/standard.hpp>

#include <string>

namespace quorvex::cli {

    //! What one run reads and writes; "-" is standard input or output.
    struct SingleRun {
        std::string document;
        std::string output;       //!< the result document
        std::string json;         //!< empty for none
        std::string report;       //!< empty for none
        std::string name;         //!< the book's name on the report; empty for the document's
        std::string trace;        //!< empty for none, "-" for standard output, or a file
        bool incremental = false; //!< compute only, write no result document
        bool warnings = true;     //!< print input warnings on standard error
        bool strict = false;      //!< make the first input warning the error of the run
        StandardOptions standard; //!< the standard figures of the JSON and the report
        bool summary = false;     //!< print the summary of the standard figures on standard output
    };

    /*! Computes the document and writes its files: the result document,
        the JSON and the report all or none, once every option is checked
        against the inputs and every output is made; then the trace, which
        is held back until then when it shares standard output with another
        output. Reports failures on standard error and returns the exit
        status: 0 success, 1 failure (the other files are kept when only
        the trace could not be written).
    */
    int runSingle(const SingleRun& run);

}

#endif
