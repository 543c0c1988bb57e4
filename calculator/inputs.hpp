// The plain values that every computation starts from, whatever the input
// format: the document readers, the CSV reader and the Python module all
// produce these, and the estimation and the measures take nothing else.

#ifndef quorvex_inputs_hpp
#define quorvex_inputs_hpp

#include <cstddef>
#include <string>
#include <vector>

namespace quorvex {

    //! Log returns of the positions: one row per position, newest observation first.
    class ReturnMatrix {
      public:
        ReturnMatrix() = default;
        ReturnMatrix(std::size_t positions, std::size_t observations, double value = 0.0)
        : positions_(positions), observations_(observations),
          data_(positions * observations, value) {}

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
    };

}

#endif
