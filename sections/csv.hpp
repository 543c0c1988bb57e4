// A portfolio held as CSV files: a wide table of prices by date and a
// table of positions, possibly of several books.

#ifndef quorvex_cli_csv_hpp
#define quorvex_cli_csv_hpp

#include <calculator/inputs.hpp>

#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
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

    //! What to do with a price cell that is empty or a missing-value mark (NA, #N/A, ...).
    enum class MissingPrices {
        error, //!< refuse the file
        drop,  //!< leave out the dates where any position lacks a price
        ffill  //!< carry the last price forward; the oldest date is never filled
    };

    //! How the CSV files are written.
    struct CsvFormat {
        char delimiter = 0;        //!< 0: ',', ';' or tab, whichever the header line holds most
        bool decimalComma = false; //!< numbers written with a decimal comma (3,25)
        MissingPrices missing = MissingPrices::error;
    };

    /*! The delimiter of a CSV text: the one of ',', ';' and tab found most
        often outside quotes in its first line; ',' when none is.
    */
    char detectDelimiter(const std::string& text);

    /*! Splits CSV text into records with libcsv (RFC 4180 quoting; blank
        lines skipped; a UTF-8 byte-order mark ignored; LF, CR LF or a lone
        CR ends a line). `delimiter` 0 detects it. `file` names the text in
        errors: a malformed quote, or a record whose cell count differs from
        the header's, with the likely fix.
    */
    std::vector<CsvRecord> parseCsv(const std::string& text, const std::string& file,
                                    char delimiter = ',');

    //! What the command line adds to the two files.
    struct CsvParameters {
        double confidenceLevel = 99.0; //!< percent
        double holdingPeriod = 10.0;   //!< observation intervals
        std::string currency = "USD";  //!< reporting currency, ISO code
    };

    //! A wide table of prices by date, read once for any number of books.
    struct CsvPriceTable {
        std::string file;                                     //!< its name in errors
        std::vector<std::string> names;                       //!< the columns after the dates
        std::unordered_map<std::string, std::size_t> columns; //!< name to its index in names
        std::vector<std::string> dates;                       //!< ISO dates, newest first
        std::vector<std::size_t> lines;                       //!< the line of each date
        std::size_t dateColumn = 1;                           //!< from 1, in the file
        //! column by column: the price of column k at dates[t] is prices[k * dates.size() + t]
        std::vector<double> prices;

        //! the price of a column at dates[t]; NaN where the cell is missing
        double price(std::size_t column, std::size_t t) const {
            return prices[column * dates.size() + t];
        }
        //! a column's prices, newest first
        const double* series(std::size_t column) const {
            return prices.data() + column * dates.size();
        }
    };

    /*! Reads a price table (header Date,NAME1,..., or R's row names before
        or in place of Date). Raises CsvError at the first problem; missing
        prices are an error only with MissingPrices::error.
    */
    CsvPriceTable readCsvPrices(const std::string& text, const std::string& file,
                                const CsvFormat& format = CsvFormat());

    //! The portfolio of the two files, checked and with its dates newest first.
    struct CsvPortfolio {
        struct Position {
            std::string product; //!< a column of the prices
            double quantity = 0.0;
            double price = 0.0;   //!< unit price: the given one, or the newest
            double value = 0.0;   //!< price times quantity, or the given value
            bool valued = false;  //!< whether the file gave the value itself
            std::string currency; //!< the given one, or the reporting currency
            std::size_t line = 0; //!< its line in the positions file
        };
        std::string book;                        //!< the book's name; empty for one book
        std::vector<Position> positions;         //!< in the order of the positions file
        std::vector<std::string> dates;          //!< ISO dates, newest first
        std::vector<std::vector<double>> prices; //!< prices[i][t]: position i at dates[t]
        CsvParameters parameters;
        std::string positionsFile;      //!< the positions file's name, as given
        std::size_t currencyColumn = 0; //!< from 1; 0 when the positions have none
        std::size_t productColumn = 0;  //!< from 1
    };

    /*! The books of a positions file over a price table: one book, or one
        per name of its `book` column, in the order they first appear.
        Raises CsvError at the first problem.
    */
    std::vector<CsvPortfolio> readCsvBooks(const CsvPriceTable& prices,
                                           const std::string& positionsText,
                                           const std::string& positionsFile,
                                           const CsvParameters& parameters,
                                           const CsvFormat& format = CsvFormat());

    /*! Reads the portfolio from the texts of the two files; the names are
        those the errors give. Raises CsvError at the first problem, also
        when the positions file holds more than one book.
    */
    CsvPortfolio readCsvPortfolio(const std::string& pricesText, const std::string& pricesFile,
                                  const std::string& positionsText,
                                  const std::string& positionsFile, const CsvParameters& parameters,
                                  const CsvFormat& format = CsvFormat());

    //! the plain values the calculation starts from
    Inputs toInputs(const CsvPortfolio& portfolio);

    //! whether the text is UTF-8 that an XML document can hold: no control character but tab,
    //! line feed and carriage return
    bool xmlSafeText(const std::string& text);

    //! the largest document that the document reader loads, in bytes
    constexpr std::size_t maxDocumentBytes = 2147483647;
    //! the longest text (a name, a code) that the document reader takes, in bytes
    constexpr std::size_t maxTextBytes = 10000000;

    /*! The equivalent input document: computing it gives the figures of
        the portfolio. Well-formed UTF-8, with every text escaped.
    */
    std::string toDocument(const CsvPortfolio& portfolio);

    /*! The same document handed to `sink` in pieces of about a megabyte,
        so that it is never held whole.
    */
    void writeDocument(const CsvPortfolio& portfolio,
                       const std::function<void(const std::string&)>& sink);

    /*! Why the equivalent document could not be loaded: a text that XML
        cannot carry, a text over maxTextBytes, or the whole over
        maxDocumentBytes (measured without building it); nothing when it can.
    */
    std::optional<std::string> documentProblem(const CsvPortfolio& portfolio);

}

#endif
