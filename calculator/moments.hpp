// The estimates that the result document's measures share, computed once
// per run from the plain inputs.

#ifndef quorvex_moments_hpp
#define quorvex_moments_hpp

#include <calculator/inputs.hpp>

#include <ql/math/matrix.hpp>

#include <cstddef>
#include <vector>

namespace quorvex {

    //! The moments of the positions' returns, weighted by the positions' values.
    struct Moments {
        std::size_t observations = 0;         //!< N, the returns of each position
        std::vector<double> weights;          //!< position value over the portfolio value
        double portfolioValue = 0.0;          //!< sum of the position values
        double portfolioMeanReturn = 0.0;     //!< weighted sum of the mean returns
        double undiversifiedVolatility = 0.0; //!< weighted sum of the returns' deviations
        std::vector<double> means;            //!< mean return of each position
        std::vector<double> deviations;       //!< sample standard deviation (N - 1) of each
        //! per observation, the weighted sum of the centred returns of the series with spread
        std::vector<double> portfolioReturns;
        //! series whose returns have no spread beyond the rounding of their logarithms
        std::vector<bool> flat;
    };

    /*! Estimates the moments of the inputs' returns. Raises QuantLib::Error
        as sample statistics over vectors do: "sample error: end<=begin"
        without positions but with returns, "empty sample set" without
        returns, "sample number <=1, unsufficient" with one return and
        "sampleWeight=0, unsufficient" without positions.
    */
    Moments estimate(const Inputs& inputs);

    /*! The sample covariance of the returns, positions by positions, as
        sample statistics over vectors give it. Forms an n x n matrix: no
        figure of a run needs it.
    */
    QuantLib::Matrix sampleCovariance(const Inputs& inputs, const Moments& moments);

}

#endif
