// The result document's VaR measures, as fractions of the portfolio value.

#ifndef quorvex_measures_hpp
#define quorvex_measures_hpp

#include <calculator/inputs.hpp>
#include <calculator/moments.hpp>

#include <vector>

namespace quorvex {

    //! The measures of a run, as fractions of the portfolio value.
    struct Measures {
        double confidenceQuantile = 0.0; //!< z, the standard normal quantile of p
        double portfolioVariance = 0.0;  //!< w'Sw, the sample variance of the weighted returns
        double portfolioVaR = 0.0;       //!< sqrt(T) z sqrt(w'Sw)
        //! exp(-z^2 / 2) times the undiversified volatility over sqrt(6.28318) (1 - p)
        double expectedShortfall = 0.0;
        std::vector<double> marginalVaR;    //!< (VaR - VaR with w_i raised by 1 %) / 0.01
        std::vector<double> componentVaR;   //!< marginal times weight
        std::vector<double> incrementalVaR; //!< VaR less the VaR without the position
    };

    /*! The measures of the inputs from their moments. Raises
        QuantLib::Error when the confidence level does not lie strictly
        between 0 and 100.
    */
    Measures measure(const Inputs& inputs, const Moments& moments);

}

#endif
