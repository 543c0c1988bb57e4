// The plain values that every computation starts from, whatever the input
// format: the document readers, the CSV reader and the Python module all
// produce these, and the estimation and the measures take nothing else.

#ifndef quorvex_inputs_hpp
#define quorvex_inputs_hpp

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvex {

    //! Log returns of the positions: one row per position, newest observation first.
    class ReturnMatrix {
      public:
        ReturnMatrix() = default;
        ReturnMatrix(std::size_t positions, std::size_t observations, double value = 0.0)
        : positions_(positions), observations_(observations),
          data_(positions * observations, value) {}
        //! takes over the values, row by row; `data` holds positions x observations of them
        ReturnMatrix(std::size_t positions, std::size_t observations, std::vector<double>&& data)
        : positions_(positions), observations_(observations), data_(std::move(data)) {
            data_.resize(positions * observations);
        }

        //! \name Inspectors
        //@{
        std::size_t positions() const { return positions_; }
        std::size_t observations() const { return observations_; }
        bool empty() const { return data_.empty(); }
        //@}

        //! \name Element access
        //! rows are contiguous: row(i)[t] is the return of position i at observation t
        //@{
        double* row(std::size_t i) { return data_.data() + i * observations_; }
        const double* row(std::size_t i) const { return data_.data() + i * observations_; }
        double& operator()(std::size_t i, std::size_t t) { return data_[i * observations_ + t]; }
        double operator()(std::size_t i, std::size_t t) const {
            return data_[i * observations_ + t];
        }
        //@}

      private:
        std::size_t positions_ = 0;
        std::size_t observations_ = 0;
        std::vector<double> data_;
    };

    //! One exchange rate of the input: one unit of `source` costs `rate` units of `target`.
    struct ExchangeQuote {
        std::string source; //!< ISO code
        std::string target; //!< ISO code
        double rate = 0.0;
    };

    //! What a calculation needs, read from any input format.
    struct Inputs {
        std::vector<std::string> names; //!< product names, in input order
        std::vector<double> values;     //!< position values: unit price times quantity
        ReturnMatrix returns;           //!< log returns, positions by observations, newest first
        /*! each series' oldest price, from which the flat-series rule of the
            result document's figures rebuilds the prices
        */
        std::vector<double> oldestPrices;
        double holdingPeriod = 0.0;   //!< T, in observation intervals
        double confidenceLevel = 0.0; //!< p in percent (99 for 99 %)
        std::string currency;         //!< ISO code of the reporting currency
        /*! The observation dates of the prices, where the input carries
            them: ISO dates (YYYY-MM-DD), one per price row in the rows'
            order, so that dates[t] is the date of the newer price of
            return t (returns(i, t) = ln P[t] - ln P[t + 1]) and the list
            holds returns.observations() + 1 dates. Empty when the input
            has no dates; then no figure names a date.
        */
        std::vector<std::string> dates;
        /*! each position's currency, an ISO code, in input order; empty, or
            an empty code, for the reporting currency. The result document
            sums the values as they are; only the standard figures convert
            them, when asked.
        */
        std::vector<std::string> positionCurrencies;
        //! the input's exchange rates, as it lists them
        std::vector<ExchangeQuote> exchangeRates;
    };

    //! whether the text is an ISO date of the calendar, YYYY-MM-DD
    inline bool isoDate(const std::string& text) {
        if (text.size() != 10 || text[4] != '-' || text[7] != '-')
            return false;
        for (const std::size_t k : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u})
            if (text[k] < '0' || text[k] > '9')
                return false;
        const auto digits = [&text](std::size_t from, std::size_t count) {
            int value = 0;
            for (std::size_t k = from; k < from + count; ++k)
                value = 10 * value + (text[k] - '0');
            return value;
        };
        const int year = digits(0, 4), month = digits(5, 2), day = digits(8, 2);
        static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        if (month < 1 || month > 12 || day < 1)
            return false;
        const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
        return day <= days[month - 1] + (month == 2 && leap ? 1 : 0);
    }

    //! The first and the last date of the prices.
    struct DateRange {
        std::string first; //!< the oldest date
        std::string last;  //!< the newest date: the date the figures are as of
    };

    /*! the oldest and newest of the inputs' dates (ISO dates order as
        texts); none when the inputs carry no dates
    */
    inline std::optional<DateRange> dateRange(const Inputs& inputs) {
        if (inputs.dates.empty())
            return std::nullopt;
        const auto [first, last] = std::minmax_element(inputs.dates.begin(), inputs.dates.end());
        return DateRange{*first, *last};
    }

}

#endif
