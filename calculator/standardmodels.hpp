// What the models of the standard figures share: the checks of the inputs,
// the P&L series, the size of the tail and the Cornish-Fisher quantile.
// Internal to the calculator library.

#ifndef quorvex_standardmodels_hpp
#define quorvex_standardmodels_hpp

#include <calculator/standard.hpp>

#include <cstddef>
#include <vector>

namespace quorvex::standard {

    //! p as a fraction; raises QuantLib::Error unless 0 < p < 1
    double confidenceOf(const Inputs& inputs);

    //! raises QuantLib::Error for an EWMA decay outside (0, 1) or with another model than
    //! parametric
    void checkOptions(const StandardOptions& options);

    //! raises QuantLib::Error unless the inputs hold one value per row and at least two returns
    void checkInputs(const Inputs& inputs);

    //! x_t = sum_i v_i r_{i,t}, the P&L of each observation, newest first
    std::vector<double> pnlSeries(const Inputs& inputs);

    /*! k = max(1, ceil(N (1 - p))) for a confidence level in percent; a
        product within rounding of a whole number counts as that number.
    */
    std::size_t tailCount(std::size_t observations, double confidencePercent);

    //! q + (q^2 - 1) s / 6 + (q^3 - 3q) k / 24 - (2q^3 - 5q) s^2 / 36
    double cornishFisherQuantile(double q, double skewness, double excessKurtosis);

    /*! The EWMA weights a_t = (1 - lambda) lambda^(t-1) / (1 - lambda^N),
        newest first; they add up to 1.
    */
    std::vector<double> ewmaWeights(std::size_t observations, double lambda);

    //! the figures' frame: model, names, values and N, every figure NaN
    StandardFigures emptyFigures(const Inputs& inputs, Model model);

    /*! Fills what follows from the per-position figures: the shares of the
        VaR, and (when the model has standalone VaRs) the undiversified VaR
        and the diversification benefit.
    */
    void completeFigures(StandardFigures& figures, bool withStandalone);

    //! the k-th largest of the values (k >= 1); reorders them
    double kthLargest(std::vector<double>& values, std::size_t k);

    //! sample standard deviation (divisor N - 1) of n values
    double sampleDeviation(const double* values, std::size_t n);

    StandardFigures parametricFigures(const Inputs& inputs, const StandardOptions& options);
    StandardFigures historicalFigures(const Inputs& inputs);
    StandardFigures cornishFisherFigures(const Inputs& inputs);

}

#endif
