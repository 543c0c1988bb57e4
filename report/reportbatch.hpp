// The report pages of a batch, one per document, and their index.

#ifndef quorvex_cli_reportbatch_hpp
#define quorvex_cli_reportbatch_hpp

#include <report/report.hpp>
#include <report/reportrun.hpp>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quorvex::cli {

    //! One book of a batch: where it was read from, and its result document.
    struct BatchBook {
        std::string document; //!< the document, or the file the book came from
        std::string result;   //!< its result document, which names its page
    };

    /*! Writes DIR/NAME.html for each computed document of a batch, named
        like its result document, and DIR/index.html with one row per
        document: its name, status, value, positions, model, VaR, ES, zone
        and a link to its page, or the reason it failed, sortable by any
        column. The workers of a batch may call it at once.
    */
    class BatchReports {
      public:
        BatchReports(std::string folder, StandardOptions options,
                     const std::vector<BatchBook>& books);

        //! why the pages cannot go where they would (over a document or the index); nothing if
        //! they can
        std::optional<std::string> plan() const;
        //! creates the folder; returns why it cannot, nothing on success
        std::optional<std::string> prepare() const;

        /*! the page of a computed job, for the caller to write with the job's
            other files; `name` is the book's name, empty for none
        */
        std::string render(std::size_t job, const FinishedRun& run, const std::string& name) const;
        //! records a computed job whose page was written
        void computed(std::size_t job, const FinishedRun& run, const std::string& name);
        //! records a job that failed, with its reasons
        void failed(std::size_t job, const std::vector<std::string>& reasons);
        //! writes the index of what was recorded; returns why it could not, nothing on success
        std::optional<std::string> writeIndex() const;

        //! the page of a job: DIR/NAME.html
        std::string page(std::size_t job) const;
        //! the index: DIR/index.html
        std::string index() const;

      private:
        struct Entry {
            enum { pending, computed, failed } status = pending;
            std::string name; //!< the book's name; empty for none
            double value = 0.0, var = 0.0, expectedShortfall = 0.0;
            std::size_t positions = 0;
            std::string zone; //!< the backtest's; empty without one
            std::string currency;
            std::string reason; //!< why it failed, or why its page is missing
            bool page = false;
        };
        std::string folder_;
        StandardOptions options_;
        std::vector<std::string> documents_, names_, results_;
        mutable std::mutex mutex_;
        std::vector<Entry> entries_;
    };

}

#endif
