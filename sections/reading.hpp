// Reading a document: one call from the path to the plain values a run
// computes from, with what its messages and the result's text need.

#ifndef quorvex_sections_reading_hpp
#define quorvex_sections_reading_hpp

#include <calculator/inputs.hpp>
#include <calculator/results.hpp>

#include <ql/currency.hpp>
#include <ql/errors.hpp>
#include <ql/exchangerate.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex {

    /*! Receives what the readers print: the trace of the walk (and the
        "unknown error" lines of a run). An empty function switches it off.
    */
    using ConsoleWriter = std::function<void(std::string_view)>;

    //! An input that looks wrong but that the run goes on with.
    struct InputWarning {
        std::string file;    //!< the document's path
        std::string section; //!< the section's tag
        std::size_t row = 0; //!< data row, from 1; 0 for a header node
        std::string cell;    //!< which cell: "cell 4 (quantity)", or the header's name
        std::string message; //!< what looks wrong, with the cell's text
        //! one line: file, section, row, cell and message
        std::string text() const;
    };

    /*! Receives the warnings of a run's input, one call each, while the
        document is read. A writer that throws ends the run with its reason.
    */
    using WarningWriter = std::function<void(const InputWarning&)>;

}

namespace quorvex::sections {

    //! A section's cells: the header texts in row 0, data row l in row l.
    using TextTable = std::vector<std::vector<std::string>>;

    //! The values of the parameter section.
    struct Parameters {
        double holdingPeriod = 0.0;
        double confidenceLevel = 0.0;
        double simulationCount = 0.0;
        std::string varModel;
        QuantLib::Currency reportingCurrency;
    };

    //! A cell that a message may name: its data row (from 1), its index and its text.
    struct CellOrigin {
        std::size_t row = 0;
        std::size_t cell = 0;
        std::string text;
    };

    //! How a document is read.
    struct ReadOptions {
        /*! receives the trace of the walk; without one the document may be
            read as its bytes go by instead of whole
        */
        ConsoleWriter console;
        //! receives the warnings of the input; none go anywhere without it
        WarningWriter warnings;
        //! whether the reading keeps the sections' cells (tables)
        bool keepTables = false;
        /*! the document's name in messages and warnings, when it is not the
            path itself (standard input, a name that is not UTF-8)
        */
        std::string name;
    };

    //! What a document holds for a run.
    struct Reading {
        std::string path;      //!< the document's path, as messages name it
        Inputs inputs;         //!< the values the run computes from
        Parameters parameters; //!< the parameter section
        std::string portfolioName; //!< the first header text of "Portfolio"; empty without one
        double positionCount = 0.0;     //!< positions read (a whole number)
        double dayCount = 0.0;          //!< prices per position
        double exchangeRateCount = 0.0; //!< exchange-rate rows read
        std::vector<QuantLib::ExchangeRate> exchangeRates; //!< one per exchange-rate row
        //! the price cells of the positions that are not positive numbers, in row order
        std::vector<CellOrigin> badPrices;
        //! the unit prices (cell 3) and quantities (cell 4) that are not numbers, in row order
        std::vector<CellOrigin> badNumbers;
        //! whether the document was read as its bytes went by (then priceTable has its header row)
        bool streamed = false;
        //! \name Kept with ReadOptions::keepTables
        //@{
        TextTable portfolioTable;
        TextTable priceTable;
        TextTable exchangeRateTable;
        //@}
    };

    /*! A document that does not load: the reason is "cannot load
        file:line: reason".
    */
    class LoadError : public QuantLib::Error {
      public:
        LoadError(const std::string& file, long line, const std::string& function,
                  const std::string& failure)
        : QuantLib::Error(file, line, function, "cannot load " + failure), failure_(failure) {}
        //! "file:line: reason"; "file: File not found" for a missing file
        const std::string& failure() const { return failure_; }

      private:
        std::string failure_;
    };

    /*! Reads the document at the path. Raises LoadError when it does not
        load, and QuantLib::Error naming the file, section, row and cell
        when its sections cannot be read (the first such cause, once every
        section has been walked, so that the trace is whole).
    */
    Reading readDocument(const std::string& path, const ReadOptions& options);

    //! A document's run: what it read and the figures computed from it.
    struct DocumentRun {
        Reading reading;
        Results results;
    };

    /*! Reads the document and computes the result document's figures: the
        one way every host runs a document. The console hears the trace,
        an "unknown error" line for each figure the rounding refused, and
        one more when the run fails. Raises LoadError, or QuantLib::Error
        with the cause (a figure that is not finite names the cell it comes
        from); std::runtime_error "out of memory while computing NAME" when
        memory runs out, or when the console fails, its reason.
    */
    DocumentRun runDocument(const std::string& path, const ReadOptions& options);

    /*! Why a figure of the run is not finite, in the document's terms (the
        cell that causes it); none when every figure is finite.
    */
    std::optional<std::string> nonFiniteCause(const Reading& reading, const Results& figures);

    //! raises QuantLib::Error with nonFiniteCause() when a figure is not finite
    void requireFinite(const Reading& reading, const Results& figures);

}

#endif
