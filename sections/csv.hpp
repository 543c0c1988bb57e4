// A portfolio held as two CSV files: a wide table of prices by date and a
// table of positions.

#ifndef quorvex_cli_csv_hpp
#define quorvex_cli_csv_hpp

#include <calculator/inputs.hpp>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvex::cli {

    //! A bad CSV file: the message names the file, the line and the column.
    class CsvError : public std::runtime_error {
      public:
        using std::runtime_error::runtime_error;
    };

    //! One record of a CSV file, with the line it starts on (from 1).
    struct CsvRecord {
        std::size_t line = 0;
        std::vector<std::string> cells;
    };

    /*! Splits CSV text into records with libcsv (RFC 4180 quoting; blank
        lines skipped; a UTF-8 byte-order mark ignored). `file` names the
        text in errors: a malformed quote, or a record whose cell count
        differs from the header's.
    */
    std::vector<CsvRecord> parseCsv(const std::string& text, const std::string& file);

    //! What the command line adds to the two files.
    struct CsvParameters {
        double confidenceLevel = 99.0; //!< percent
        double holdingPeriod = 10.0;   //!< observation intervals
        std::string currency = "USD";  //!< reporting currency, ISO code
    };

    //! The portfolio of the two files, checked and with its dates newest first.
    struct CsvPortfolio {
        struct Position {
            std::string product; //!< a column of the prices
            double quantity = 0.0;
            double price = 0.0;   //!< unit price: the given one, or the newest
            std::string currency; //!< the given one, or the reporting currency
            std::size_t line = 0; //!< its line in the positions file
        };
        std::vector<Position> positions;         //!< in the order of the positions file
        std::vector<std::string> dates;          //!< ISO dates, newest first
        std::vector<std::vector<double>> prices; //!< prices[i][t]: position i at dates[t]
        CsvParameters parameters;
        std::string positionsFile;      //!< the positions file's name, as given
        std::size_t currencyColumn = 0; //!< from 1; 0 when the positions have none
    };

    /*! Reads the portfolio from the texts of the two files; the names are
        those the errors give. Raises CsvError at the first problem.
    */
    CsvPortfolio readCsvPortfolio(const std::string& pricesText, const std::string& pricesFile,
                                  const std::string& positionsText,
                                  const std::string& positionsFile,
                                  const CsvParameters& parameters);

    //! the plain values the calculation starts from
    Inputs toInputs(const CsvPortfolio& portfolio);

    /*! The equivalent input document: computing it gives the figures of
        the portfolio. Well-formed UTF-8, with every text escaped.
    */
    std::string toDocument(const CsvPortfolio& portfolio);

}

#endif
