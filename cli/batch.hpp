// Batch runs: many documents, a calculator for each, on several threads.

#ifndef quorvex_cli_batch_hpp
#define quorvex_cli_batch_hpp

#include <calculator/standard.hpp>

#include <string>
#include <vector>

namespace quorvex::cli {

    class BatchReports;

    //! What a batch does with the warnings of its documents' input.
    enum class BatchWarnings {
        quiet,  //!< nothing
        print,  //!< on standard error, at most 20 for the batch, then a count of the rest
        strict, //!< each is the error of its document, which then writes nothing
    };

    //! One document of a batch and where its outputs go.
    struct BatchJob {
        std::string document; //!< as given
        std::string result;   //!< its result document
        std::string trace;    //!< its trace file; empty for no trace
        std::string json;     //!< its JSON file; empty for none
    };

    /*! Names each document's outputs after it: DIR/NAME.txt for NAME.xml,
        TRACEDIR/NAME.trace when a trace folder is given and JSONDIR/NAME.json
        when a JSON folder is given. Returns the
        reason when the batch cannot be run as given (two documents that
        would write one file, a document that would be overwritten), else
        an empty text.
    */
    std::string planBatch(const std::vector<std::string>& documents, const std::string& outputDir,
                          const std::string& traceDir, std::vector<BatchJob>& jobs,
                          const std::string& jsonDir = std::string());

    /*! Computes every job on up to `threads` threads, each document with a
        calculator of its own, and writes its result document (and trace).
        Creates the folders first. Reports each failure on standard error
        with the document's name and goes on with the others; shows a
        progress line on standard error while a long batch runs, when that
        is a terminal. Returns the exit status: 0 when every document was
        computed and written, 1 otherwise. The JSON files carry the standard
        figures that the options ask for. With reports, writes each computed
        document's report page and, at the end, their index. The warnings
        of the documents' input go as `warnings` says.
    */
    int runBatch(const std::vector<BatchJob>& jobs, unsigned threads,
                 const StandardOptions& standard = StandardOptions(),
                 BatchReports* reports = nullptr, BatchWarnings warnings = BatchWarnings::quiet);

}

#endif
