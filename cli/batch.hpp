// Batch runs: many documents, a calculator for each, on several threads.

#ifndef quorvex_cli_batch_hpp
#define quorvex_cli_batch_hpp

#include "usage.hpp"

#include <calculator/standard.hpp>

#include <optional>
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

    //! The documents of a batch and the folders their outputs go to.
    struct BatchFolders {
        std::string output; //!< DIR/NAME.txt for NAME.xml
        std::string trace;  //!< TRACEDIR/NAME.trace; empty for no trace
        std::string json;   //!< JSONDIR/NAME.json; empty for none
    };

    //! The jobs of a batch, or why it cannot be run as given.
    struct BatchPlan {
        std::vector<BatchJob> jobs;
        std::optional<UsageError> error;

        explicit operator bool() const { return !error; }
    };

    /*! Names each document's outputs after it, in the folders given.
        Fails when the batch cannot be run as given: two documents that
        would write one file, a document that would be overwritten.
    */
    BatchPlan planBatch(const std::vector<std::string>& documents, const BatchFolders& folders);

    //! How a batch runs: its threads, its figures, its reports and its warnings.
    struct BatchRun {
        unsigned threads = 1;
        StandardOptions standard;        //!< the standard figures of the JSON files
        BatchReports* reports = nullptr; //!< each document's page and the index; none if null
        BatchWarnings warnings = BatchWarnings::quiet;
    };

    /*! Computes every job on `run.threads` threads (up to that many
        documents at once, each with a calculator of its own; the threads
        that fewer documents leave share in computing their figures), and
        writes each one's result document (and trace). Creates the folders first. Reports each
       failure on standard error with the document's name and goes on with the others; shows a
        progress line on standard error while a long batch runs, when that
        is a terminal. Returns the exit status: 0 when every document was
        computed and written, 1 otherwise. The JSON files carry the standard
        figures that the options ask for. With reports, writes each computed
        document's report page and, at the end, their index. The warnings
        of the documents' input go as the run says.
    */
    int runBatch(const std::vector<BatchJob>& jobs, const BatchRun& run);

}

#endif
