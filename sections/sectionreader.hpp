// The readers of the document's four sections, one by one, over one load
// of the document. readDocument() runs them all; the facade also runs them
// one at a time on tables its hosts may have filled.

#ifndef quorvex_sectionreader_hpp
#define quorvex_sectionreader_hpp

#include <sections/reading.hpp>
#include <document/loading.hpp>

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace quorvex::sections {

    class PriceRows;

    //! What the readers have read so far: the cells, counts and values of the sections.
    struct Sections {
        TextTable portfolioTable;
        TextTable priceTable; //!< the header row alone when the prices were streamed
        TextTable exchangeRateTable;
        double positionCount = 0.0;
        double dayCount = 0.0;
        double exchangeRateCount = 0.0;
        Parameters parameters;
        //! \name The positions read: name, value (unit price times quantity) and currency code
        //@{
        std::vector<std::string> names;
        std::vector<double> values;
        std::vector<std::string> currencies;
        //@}
        std::vector<QuantLib::ExchangeRate> exchangeRates;
        //! \name The price series read
        //@{
        std::size_t seriesCount = 0; //!< positions with a series
        /*! positions x (days - 1) log returns, newest first, position by
            position; each series' oldest price in `oldest`
        */
        std::vector<double> returns;
        std::vector<double> oldest;
        //@}
        std::vector<CellOrigin> badPrices;
        std::vector<CellOrigin> badNumbers;
        bool streamed = false;
    };

    /*! A position's data row as a run without tables keeps it: its number
        of cells and the four cells the run reads.
    */
    struct PositionCells {
        std::size_t cells = 0;
        std::string name;      //!< cell 2
        std::string unitPrice; //!< cell 3
        std::string quantity;  //!< cell 4
        std::string currency;  //!< cell 5
    };

    //! The readers over one document.
    class SectionReader {
      public:
        explicit SectionReader(ReadOptions options);
        ~SectionReader();
        SectionReader(const SectionReader&) = delete;
        SectionReader& operator=(const SectionReader&) = delete;

        //! What sets a section's count as its table loads: its data rows, or its first header.
        enum class CountFrom { rowList, firstHeader };

        /*! Runs the four readers over one load of the document. Raises
            LoadError when it does not load; else the first reader's error,
            once every reader has walked its section.
        */
        void readSections(const std::string& path);

        //! \name One reader each; they append to what the sections hold
        //@{
        void readParameters(const std::string& path);
        void readExchangeRates(const std::string& path);
        void readPortfolio(const std::string& path);
        void readPriceSeries(const std::string& path);
        void loadPortfolioTable(const std::string& path);
        void loadPriceTable(const std::string& path);
        void loadExchangeRateTable(const std::string& path);
        //@}

        Sections& sections() { return sections_; }
        /*! The reading of the sections read from the document at the path,
            taking over their values (and their tables with
            ReadOptions::keepTables).
        */
        Reading take(const std::string& path);
        //! why the last load failed ("file:line: reason"), empty when it succeeded
        const std::string& lastLoadError() const { return lastLoadError_; }

      private:
        //! the run's plain values from the sections read, taking over their returns
        Inputs takeInputs();
        struct LoadedDocument;
        std::shared_ptr<LoadedDocument> documentAt(const std::string& path);
        //! the document at the path, or null with lastLoadError() set
        std::shared_ptr<LoadedDocument> loadedDocument(const std::string& path);
        //! "file:line: reason" of the load, or "file: File not found", naming the document
        std::string loadFailure(const xml::LoadResult& result) const;
        //! the document's name in messages
        const std::string& shown(const std::string& path) const {
            return options_.name.empty() ? path : options_.name;
        }

        void loadSectionTable(const std::string& path, const char* tag, TextTable& table,
                              double& count, CountFrom countFrom);
        void streamedTable(LoadedDocument& document, const char* tag, TextTable& table,
                           double& count, CountFrom countFrom);
        //! the returns of `n` series of `days` prices, in `prices` in their order
        void seriesFromPrices(std::vector<double>& prices, std::size_t n, std::size_t days);
        void print(std::string_view text) const;
        //! cell k (2 to 5) of the portfolio's data row r (from 1)
        const std::string& positionCell(std::size_t r, std::size_t k) const;

        //! \name Input checks (checks.cpp)
        //@{
        void warn(InputWarning warning) const;
        void checkParameters(const std::string& path,
                             const std::vector<std::pair<std::string, std::string>>& given) const;
        void checkPortfolio(const std::string& path, std::size_t positions) const;
        void checkPrices(const std::string& path, std::size_t positions, std::size_t days) const;
        void
        checkStreamedPrices(const std::string& path, std::size_t positions, std::size_t days,
                            const std::unordered_map<std::string, std::size_t>& positionOf) const;
        //@}

        ReadOptions options_;
        Sections sections_;
        std::string lastLoadError_;
        std::shared_ptr<LoadedDocument> sharedDocument_;
        //! the price rows of a streamed document
        std::shared_ptr<PriceRows> priceRows_;
        /*! the portfolio's data rows of a streamed document read without
            tables; the table then holds its header row alone
        */
        std::vector<PositionCells> positionCells_;
        bool compactPositions_ = false;
    };

}

#endif
