// The command line of CSV input: the options of a CSV run, and the
// "convert" command that writes the equivalent document.

#ifndef quorvex_cli_csvcommand_hpp
#define quorvex_cli_csvcommand_hpp

#include "usage.hpp"

#include <sections/csv.hpp>

#include <calculator/standard.hpp>

#include <CLI/CLI.hpp>

#include <memory>
#include <string>
#include <vector>

namespace quorvex::cli {

    //! The CSV files and parameters of a run, as the options give them.
    struct CsvOptions {
        std::string prices;
        std::string positions;                  //!< the first positions file
        std::vector<std::string> positionFiles; //!< every positions file given

        CsvParameters parameters;
        CsvFormat format;
        std::string delimiter; //!< as given: one character, "tab", or empty to detect it
        std::string missing = "error";
    };

    /*! adds --prices, --positions, --confidence, --horizon, --currency,
        --delimiter, --decimal-comma and --missing to `app`
    */
    void addCsvOptions(CLI::App& app, CsvOptions& options);

    /*! reads the two files ("-" for standard input) and their portfolio;
        raises CsvError, or std::runtime_error when a file cannot be read
    */
    CsvPortfolio loadCsvPortfolio(const CsvOptions& options);

    /*! reads a CSV of exchange rates by date (header Date,EUR,GBP,...; each
        cell the reporting-currency price of one unit; "-" for standard
        input); raises CsvError, or std::runtime_error when it cannot be read
    */
    std::shared_ptr<const FxSeries> loadFxSeries(const std::string& path, const CsvFormat& format);

    //! whether the command line asks for CSV input
    bool csvInput(const CLI::App& app);

    /*! what is wrong with the CSV options: one file without the other, a
        parameter without the files, or out of its range; nothing when
        they are right. Sets options.format from --delimiter and --missing.
    */
    UsageCheck checkCsvOptions(const CLI::App& app, CsvOptions& options);

    //! What a run on CSV input takes whether it computes one book or many.
    struct CsvCommon {
        CsvOptions input;
        bool quiet = false;       //!< no warnings
        bool strict = false;      //!< every warning an error
        StandardOptions standard; //!< the model of the JSON's and the report's standard figures
    };

    //! A run on CSV input and where its outputs go.
    struct CsvRun {
        CsvCommon common;
        std::string output;       //!< the result document
        bool incremental = false; //!< compute only
        std::string json;         //!< the figures as JSON; empty: none
        std::string report;       //!< the HTML report; empty: none
        std::string name;         //!< the book's name on the report; empty: none
        bool summary = false;     //!< print the summary of the standard figures
    };

    //! computes the portfolio of the CSV files and writes its outputs; returns the exit status
    int runCsv(const CsvRun& run);

    //! Many books on one price file, and where their outputs go.
    struct CsvBooksRun {
        CsvCommon common; //!< common.input.positionFiles: one file per book, or with a book column
        std::string outputDir; //!< DIR/NAME.txt for each book
        std::string jsonDir;   //!< JSONDIR/NAME.json; empty: none
        std::string reportDir; //!< REPORTDIR/NAME.html and index.html; empty: none
    };

    /*! Reads the prices once and computes every book of the positions
        files, each written as a batch writes a document: a book is named
        after its `book` cell, or after its file without the extension.
        Reports each failure with the book's name and goes on with the
        others. Returns 0 when every book was computed and written, 1
        otherwise.
    */
    int runCsvBooks(const CsvBooksRun& run);

    /*! `quorvex-var convert --prices FILE --positions FILE [...] -o DOCUMENT`:
        `argv[0]` is "convert". Returns the exit status.
    */
    int convertCommand(int argc, char** argv);

}

#endif
