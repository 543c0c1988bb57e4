// The standard figures: textbook VaR and expected shortfall under three
// models, with their exact Euler decompositions, standalone and incremental
// VaR, and a backtest. They are computed beside the result document's
// figures, from the same inputs, and never change them.

#ifndef quorvex_standard_hpp
#define quorvex_standard_hpp

#include <calculator/currencyconversion.hpp>
#include <calculator/inputs.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex {

    //! How the P&L distribution is modelled.
    enum class Model { parametric, historical, cornishFisher };
    //! How the covariance of the returns is estimated.
    enum class Covariance { sample, ewma };

    //! "parametric", "historical" or "cornish-fisher"
    std::string_view modelName(Model model);
    //! the model of a name as modelName gives it; none for any other text
    std::optional<Model> modelFromName(std::string_view name);
    //! "sample" or "ewma"
    std::string_view covarianceName(Covariance covariance);

    //! What the standard figures are asked for.
    struct StandardOptions {
        Model model = Model::parametric;
        //! EWMA covariance with this decay (0 < lambda < 1); parametric model only
        std::optional<double> ewmaLambda;
        //! backtest with this many returns per fit (2 <= W < N); none for no backtest
        std::optional<std::size_t> backtestWindow;
        //! how the positions' values come into the reporting currency
        FxMethod fx = FxMethod::none;
        //! the rates of FxMethod::series
        std::shared_ptr<const FxSeries> fxSeries;
    };

    /*! One position's standard figures, amounts in the reporting currency
        with a loss counted positive. NaN where a figure is not defined.
    */
    struct StandardPosition {
        std::string productName;
        double value = 0.0;          //!< unit price times quantity
        double volatility = 0.0;     //!< standard deviation of the position's returns
        double standaloneVaR = 0.0;  //!< VaR of the position held alone
        double marginalVaR = 0.0;    //!< dVaR/dv_i, per unit of value
        double componentVaR = 0.0;   //!< v_i times marginal; the components add up to the VaR
        double componentShare = 0.0; //!< component / VaR; NaN when the VaR is 0
        double componentES = 0.0;    //!< Euler share of the ES; these add up to the ES
        double incrementalVaR = 0.0; //!< VaR less the VaR without the position
    };

    //! The portfolio's standard figures under one model.
    struct StandardFigures {
        Model model = Model::parametric;
        Covariance covariance = Covariance::sample;
        std::optional<double> lambda;        //!< the EWMA decay, when the covariance is EWMA
        std::size_t observations = 0;        //!< N, the number of returns
        double var = 0.0;                    //!< VaR over the holding period
        double expectedShortfall = 0.0;      //!< ES over the holding period; NaN where undefined
        double pnlVolatility = 0.0;          //!< sigma of the P&L per interval
        double undiversifiedVaR = 0.0;       //!< sum of the standalone VaRs; NaN where undefined
        double diversificationBenefit = 0.0; //!< undiversified VaR less the VaR
        std::vector<StandardPosition> positions;
        //! the rates that converted the values; none when nothing was converted
        std::optional<CurrencyConversion> fx;
    };

    //! A backtest of the one-interval VaR over rolling windows.
    struct Backtest {
        std::size_t window = 0;          //!< W, the returns each fit sees
        std::size_t tests = 0;           //!< n, the intervals tested
        std::size_t exceptions = 0;      //!< x, the losses strictly above the VaR
        double expectedExceptions = 0.0; //!< n (1 - p)
        double kupiecPValue = 0.0;       //!< proportion-of-failures test, chi-square with 1 dof
        std::string zone;                //!< "green", "yellow" or "red"
        //! per test, oldest first: the interval's loss and the VaR it was compared with
        std::vector<double> losses;
        std::vector<double> vars;
        //! per test, oldest first: the date of the tested return; empty when the inputs have none
        std::vector<std::string> dates;
    };

    /*! The standard figures of the inputs under the options' model, in
        O(n N) time and memory: no positions-by-positions matrix is formed.
        Raises QuantLib::Error when the options do not fit the inputs (an
        EWMA decay outside (0, 1) or with another model), when the inputs
        hold fewer than 2 returns or not one name and value per row, or
        when the confidence level is not strictly between 0 and 100. With
        options.fx, the values are converted first (inReportingCurrency),
        raising as that does.
    */
    StandardFigures standardFigures(const Inputs& inputs, const StandardOptions& options);

    /*! The backtest that the options ask for (options.backtestWindow set):
        each return with W returns before it, oldest first, against the
        one-interval VaR of the model fitted on those W returns alone.
        Raises QuantLib::Error as standardFigures() does, and when the
        window is not 2 <= W < N.
    */
    Backtest backtest(const Inputs& inputs, const StandardOptions& options);

    /*! Whether the options fit the inputs, without computing anything: an
        EWMA decay in (0, 1) and with the parametric model, a backtest
        window 2 <= W < N. Raises QuantLib::Error with the reason that
        standardFigures() or backtest() would give. A host checks this
        before it writes any output of a run.
    */
    void checkStandardOptions(const Inputs& inputs, const StandardOptions& options);

}

#endif
