// What the models of the standard figures share: the checks of the inputs,
// the P&L series, the size of the tail and the Cornish-Fisher quantile.
// Internal to the calculator library.

#ifndef quorvex_standardmodels_hpp
#define quorvex_standardmodels_hpp

#include <calculator/standard.hpp>

#include <cstddef>
#include <functional>
#include <vector>

namespace quorvex::standard {

    //! p as a fraction; raises QuantLib::Error unless 0 < p < 1
    double confidenceOf(const Inputs& inputs);

    //! raises QuantLib::Error for an EWMA decay outside (0, 1), for an option of another model
    //! than the one chosen (of none of them, for every model) and a test period without a
    //! backtest
    void checkOptions(const StandardOptions& options);

    /*! The options of one model's run among every model's: those of the
        options that apply to it (the EWMA decay only where ewma is set).
        The options themselves when they ask for one model only.
    */
    StandardOptions optionsFor(const StandardOptions& options, Model model, bool ewma);

    //! the inputs with arithmetic returns exp(r) - 1 in place of the log returns r
    Inputs arithmeticInputs(const Inputs& inputs);

    //! whether the options ask for other inputs than the given ones (see preparedInputs())
    bool preparing(const StandardOptions& options);

    /*! The inputs the figures are computed from: in the reporting currency
        as options.fx asks (the rates applied in `applied`), then with the
        returns options.returns asks for.
    */
    Inputs preparedInputs(const Inputs& inputs, const StandardOptions& options,
                          CurrencyConversion& applied);

    //! mu_i, the mean (divisor N) of each position's returns
    std::vector<double> meanReturns(const Inputs& inputs);
    //! mu_i of position i alone, the same bits as meanReturns() gives it
    double meanReturn(const Inputs& inputs, std::size_t i);

    //! raises QuantLib::Error unless the inputs hold one value per row and at least two returns
    void checkInputs(const Inputs& inputs);

    //! x_t = sum_i v_i r_{i,t}, the P&L of each observation, newest first
    std::vector<double> pnlSeries(const Inputs& inputs);

    /*! k = max(1, ceil(N (1 - p))) for a confidence level in percent; a
        product within rounding of a whole number counts as that number.
    */
    std::size_t tailCount(std::size_t observations, double confidencePercent);

    /*! a = N (1 - p), the tail of the fractional ES, taken from the
        percentage as tailCount() takes it, and within rounding of a whole
        number taken as that number.
    */
    double tailSize(std::size_t observations, double confidencePercent);

    //! q + (q^2 - 1) s / 6 + (q^3 - 3q) k / 24 - (2q^3 - 5q) s^2 / 36
    double cornishFisherQuantile(double q, double skewness, double excessKurtosis);

    /*! The EWMA weights a_t = (1 - lambda) lambda^(t-1) / (1 - lambda^N),
        newest first; they add up to 1.
    */
    std::vector<double> ewmaWeights(std::size_t observations, double lambda);

    //! the figures' frame: model, conventions and N, every figure NaN, no rows yet
    StandardFigures emptyFigures(const Inputs& inputs, const StandardOptions& options);

    /*! A model's figures of position i, written into its row, which holds
        the position's name and value and NaN elsewhere.
    */
    using RowFigures = std::function<void(std::size_t i, StandardPosition& row)>;

    /*! Gives the figures (their VaR set) their rows: each the position's
        name and value, then `fill`, then its share of the VaR. They are
        kept, filled on the pool in parts of `grain` positions, or computed
        on demand, as options.rows asks. With `withStandalone`, the
        undiversified VaR and the diversification benefit follow from the
        rows' standalone VaRs, added in the positions' order either way.
        On demand, `fill` outlives the call: it holds its state by value or
        shared, and refers to nothing but the inputs.
    */
    void setPositions(StandardFigures& figures, const Inputs& inputs,
                      const StandardOptions& options, std::size_t grain, bool withStandalone,
                      RowFigures fill);

    //! the k-th largest of the values (k >= 1); reorders them
    double kthLargest(std::vector<double>& values, std::size_t k);

    //! sample standard deviation (divisor N - 1) of n values
    double sampleDeviation(const double* values, std::size_t n);

    /*! Christoffersen's independence statistic of the exception
        indicators in time order: -2 ln of the likelihood of independent
        exceptions over that of a first-order Markov chain, 0 ln 0 taken
        as 0; 0 with fewer than two tests
    */
    double independenceStatistic(const std::vector<bool>& exceptions);

    StandardFigures parametricFigures(const Inputs& inputs, const StandardOptions& options);
    StandardFigures historicalFigures(const Inputs& inputs, const StandardOptions& options);
    StandardFigures cornishFisherFigures(const Inputs& inputs, const StandardOptions& options);

    /*! The shrinkage intensity b^2 / d^2 of Ledoit and Wolf towards m I for
        the returns about their means, and m = tr(S_N) / n, with S_N the
        covariance over N. From the sum of squares of the Gram matrix along
        the returns' shorter side, taken tile by tile (no matrix of either
        side is kept), and the squared lengths of the observations.
    */
    struct Shrinkage {
        double intensity = 0.0;
        double target = 0.0;
    };
    Shrinkage shrinkageOf(const Inputs& inputs, const std::vector<double>& means);

    /*! The shrinkage from the sums of the Gram matrix G of N centred
        observations of n positions: ||G||_F^2, sum_t G_tt^2 and tr G.
    */
    Shrinkage shrinkageFrom(double gramSquares, double diagonalSquares, double trace,
                            std::size_t positions, std::size_t observations);

    /*! The shrinkage of each backtest window [j, j + W) of the returns in
        time order, j = 0 .. N - W - 1, each about its own means. The
        window's W x W Gram matrix slides with it: O(n W) a step for the
        entering observation's row, O(W^2) memory.
    */
    std::vector<Shrinkage> windowShrinkages(const Inputs& inputs, std::size_t window);

}

#endif
