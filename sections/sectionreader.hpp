// The readers of the document's four sections, one by one, over one load
// of the document. readDocument() runs them all; the facade also runs them
// one at a time on tables its hosts may have filled.

#ifndef quorvex_sectionreader_hpp
#define quorvex_sectionreader_hpp

#include <document/loading.hpp>
#include <sections/reading.hpp>
#include <sections/textindex.hpp>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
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

    /*! The positions' data rows as a run without tables keeps them: each
        row's number of cells and the four cells the run reads, their texts
        end to end in one buffer.
    */
    class PositionCells {
      public:
        //! the next data row, its attribute values in order
        void add(const std::string_view* values, std::size_t count) {
            Row row{count, bytes_.size(), {}};
            if (count >= 6)
                for (std::size_t k = 0; k < 4; ++k) {
                    const std::string_view text = values[k + 2];
                    if (text.size() > std::numeric_limits<std::uint32_t>::max())
                        throw std::length_error("a position's cell is too long");
                    row.lengths[k] = static_cast<std::uint32_t>(text.size());
                    bytes_.append(text);
                }
            rows_.push_back(row);
        }
        std::size_t size() const { return rows_.size(); }
        //! the number of cells of data row r (from 0)
        std::size_t cells(std::size_t r) const { return rows_[r].cells; }
        //! cell k (2 to 5) of data row r (from 0), empty when the row has fewer than 6
        std::string_view cell(std::size_t r, std::size_t k) const {
            const Row& row = rows_[r];
            std::size_t begin = row.begin;
            for (std::size_t j = 2; j < k; ++j)
                begin += row.lengths[j - 2];
            return std::string_view(bytes_).substr(begin, row.lengths[k - 2]);
        }

      private:
        struct Row {
            std::size_t cells;
            std::size_t begin; //!< where cell 2 starts in bytes_
            std::uint32_t lengths[4];
        };
        std::string bytes_;
        std::vector<Row> rows_;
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
        std::string_view positionCell(std::size_t r, std::size_t k) const;

        //! \name Input checks (checks.cpp)
        //@{
        void warn(InputWarning warning) const;
        void checkParameters(const std::string& path,
                             const std::vector<std::pair<std::string, std::string>>& given) const;
        void checkPortfolio(const std::string& path, std::size_t positions) const;
        void checkPrices(const std::string& path, std::size_t positions, std::size_t days) const;
        void checkStreamedPrices(const std::string& path, std::size_t positions, std::size_t days,
                                 const FirstOccurrences& positionOf) const;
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
        PositionCells positionCells_;
        bool compactPositions_ = false;
    };

}

#endif
