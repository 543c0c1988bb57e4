// The data rows of the price section as a run keeps them when it streams
// the document: one number a row, and the texts only where a message or
// a later step reads them. Internal to the readers.

#ifndef quorvex_pricerows_hpp
#define quorvex_pricerows_hpp

#include <sections/textindex.hpp>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvex::sections {

    class PriceRows {
      public:
        //! keeps the whole cells of the first `rows` data rows (the first position's)
        void keepFirst(std::size_t rows) { keep_ = rows; }
        //! appends the next data row, its attribute values in order
        void add(const std::string_view* cells, std::size_t count);

        //! \name Inspectors; rows count from 1, as the table's data rows do
        //@{
        std::size_t size() const { return rows_; }
        //! the first row from `from` to `to` with fewer than 3 cells, 0 when none
        std::size_t firstShort(std::size_t from, std::size_t to) const;
        //! the number of cells of a row that has fewer than 3
        std::size_t cells(std::size_t row) const;
        //! the runs of rows that share cell 0: (first row, index of the text)
        const std::vector<std::pair<std::size_t, std::size_t>>& identifierRuns() const {
            return runs_;
        }
        //! the text of cell 0 of a run
        std::string_view identifierText(std::size_t index) const {
            return identifiers_.text(index);
        }
        //! the rows whose cell 2 is not wholly a positive number: row, cell
        const std::vector<std::pair<std::size_t, std::string>>& unusualPrices() const {
            return unusual_;
        }
        //! the cells of the first rows kept whole, as a table holds them
        const std::vector<std::vector<std::string>>& firstRows() const { return first_; }
        //@}

        //! cell 2 of every row as a number, NaN where a row has no cell 2; may be taken over
        std::vector<double>& prices() { return prices_; }
        void reserve(std::size_t rows) { prices_.reserve(rows); }

      private:
        std::vector<double> prices_;
        std::vector<std::pair<std::size_t, std::size_t>> short_; //!< (row, cells)
        std::vector<std::pair<std::size_t, std::string>> unusual_;
        //! (first row, identifier) of each run of rows with one cell 0
        std::vector<std::pair<std::size_t, std::size_t>> runs_;
        TextIndex identifiers_;
        std::vector<std::vector<std::string>> first_;
        std::size_t keep_ = 0;
        std::size_t rows_ = 0;
    };

}

#endif
