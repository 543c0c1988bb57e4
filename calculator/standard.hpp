// The standard figures: textbook VaR and expected shortfall under three
// models, with their exact Euler decompositions, standalone and incremental
// VaR, and a backtest. They are computed beside the result document's
// figures, from the same inputs, and never change them.

#ifndef quorvex_standard_hpp
#define quorvex_standard_hpp

#include <calculator/currencyconversion.hpp>
#include <calculator/inputs.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex {

    //! How the P&L distribution is modelled.
    enum class Model { parametric, historical, cornishFisher };
    //! How the covariance of the returns is estimated.
    enum class Covariance { sample, ewma, shrinkage };
    //! How a price change becomes a return.
    enum class Returns { log, arithmetic };
    //! Which quantile of the historical losses is the VaR.
    enum class QuantileRule { lower, interpolated };
    //! How the historical ES weighs the tail.
    enum class TailRule { whole, fractional };
    /*! Whether the per-position figures are kept, one row per position, or
        computed each time a row is asked for (see positionFigures()).
    */
    enum class PositionRows { kept, onDemand };

    //! "parametric", "historical" or "cornish-fisher"
    std::string_view modelName(Model model);
    //! the model of a name as modelName gives it; none for any other text
    std::optional<Model> modelFromName(std::string_view name);
    //! "sample", "ewma" or "shrinkage"
    std::string_view covarianceName(Covariance covariance);
    //! "log" or "arithmetic"
    std::string_view returnsName(Returns returns);
    //! "lower" or "interpolated"
    std::string_view quantileName(QuantileRule rule);
    //! "whole" or "fractional"
    std::string_view tailName(TailRule rule);

    /*! What the standard figures are asked for. Each option but the model,
        the returns and the backtest's applies to some models only; asking
        it of another is an error (see standardFigures()).
    */
    struct StandardOptions {
        Model model = Model::parametric;
        //! every model in one run (see standardModels()); the model above is then not used
        bool allModels = false;
        //! EWMA covariance with this decay (0 < lambda < 1); parametric model only
        std::optional<double> ewmaLambda;
        //! backtest with this many returns per fit (2 <= W < N); none for no backtest
        std::optional<std::size_t> backtestWindow;
        //! the backtest's last K tests only (1 <= K <= its tests); none for all of them
        std::optional<std::size_t> testPeriod;
        //! log returns, or arithmetic ones P_t / P_{t-1} - 1; every model
        Returns returns = Returns::log;
        //! subtract the mean P&L over the holding period; parametric and Cornish-Fisher
        bool mean = false;
        //! the historical VaR's quantile
        QuantileRule quantile = QuantileRule::lower;
        //! the historical ES's tail
        TailRule esTail = TailRule::whole;
        //! sample or shrinkage (the EWMA covariance is chosen by ewmaLambda); parametric only
        Covariance covariance = Covariance::sample;
        //! how the positions' values come into the reporting currency
        FxMethod fx = FxMethod::none;
        //! the rates of FxMethod::series
        std::shared_ptr<const FxSeries> fxSeries;
        /*! onDemand keeps no row per position: for a host that reads each
            row once, as it writes it. The rows then hold a reference to the
            inputs, which must outlive the figures. Where the figures come
            from converted inputs or arithmetic returns, which the rows would
            have to keep a copy of, the rows are kept whatever this asks.
        */
        PositionRows rows = PositionRows::kept;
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

    //! Each position's figures computed when asked for, from the model's state and the inputs.
    struct PositionsOnDemand {
        std::size_t count = 0;
        std::function<StandardPosition(std::size_t)> at;
    };

    //! The portfolio's standard figures under one model.
    struct StandardFigures {
        Model model = Model::parametric;
        Covariance covariance = Covariance::sample;
        std::optional<double> lambda;        //!< the EWMA decay, when the covariance is EWMA
        //! the shrinkage intensity b^2 / d^2, when the covariance is shrinkage
        std::optional<double> shrinkageIntensity;
        Returns returns = Returns::log;
        bool mean = false;                   //!< whether the mean P&L is subtracted
        std::optional<QuantileRule> quantile; //!< the historical model's rules only
        std::optional<TailRule> esTail;
        std::size_t observations = 0;        //!< N, the number of returns
        double var = 0.0;                    //!< VaR over the holding period
        double expectedShortfall = 0.0;      //!< ES over the holding period; NaN where undefined
        double pnlVolatility = 0.0;          //!< sigma of the P&L per interval
        double undiversifiedVaR = 0.0;       //!< sum of the standalone VaRs; NaN where undefined
        double diversificationBenefit = 0.0; //!< undiversified VaR less the VaR
        //! every position's figures, in the inputs' order; empty when they are computed on demand
        std::vector<StandardPosition> positions;
        //! with PositionRows::onDemand, the rows in place of `positions`
        std::optional<PositionsOnDemand> onDemand;
        //! the rates that converted the values; none when nothing was converted
        std::optional<CurrencyConversion> fx;
    };

    //! A likelihood-ratio statistic and its chi-square p-value.
    struct LikelihoodRatio {
        double statistic = 0.0;
        double pValue = 0.0;
    };

    //! A backtest of the one-interval VaR over rolling windows.
    struct Backtest {
        std::size_t window = 0;          //!< W, the returns each fit sees
        std::optional<std::size_t> testPeriod; //!< K, when only the last K tests count
        std::size_t tests = 0;           //!< n, the intervals tested
        std::size_t exceptions = 0;      //!< x, the losses strictly above the VaR
        double expectedExceptions = 0.0; //!< n (1 - p)
        double kupiecPValue = 0.0;       //!< proportion-of-failures test, chi-square with 1 dof
        LikelihoodRatio independence;    //!< Christoffersen's independence test, 1 dof
        LikelihoodRatio conditionalCoverage; //!< Kupiec's plus the independence statistic, 2 dof
        //! "green", "yellow" or "red"; none below the 250 tests the zones are set for
        std::optional<std::string> zone;
        std::string zoneReason;          //!< why there is no zone; empty when there is one
        //! per test, oldest first: the interval's loss and the VaR it was compared with
        std::vector<double> losses;
        std::vector<double> vars;
        //! per test, oldest first: the date of the tested return; empty when the inputs have none
        std::vector<std::string> dates;
    };

    /*! The standard figures of the inputs under the options' model, in
        O(n N) time and memory: no positions-by-positions matrix is formed.
        Raises QuantLib::Error when the options do not fit the inputs (an
        EWMA decay outside (0, 1), an option of another model, a test
        period without a backtest), when the inputs
        hold fewer than 2 returns or not one name and value per row, or
        when the confidence level is not strictly between 0 and 100. With
        options.fx, the values are converted first (inReportingCurrency),
        raising as that does.
    */
    StandardFigures standardFigures(const Inputs& inputs, const StandardOptions& options);

    /*! Every model in one run: parametric, historical and Cornish-Fisher,
        and parametric with the EWMA covariance when options.ewmaLambda is
        set, in that order. Each model takes the options that apply to it
        and equals its own run of standardFigures(). Raises QuantLib::Error
        as standardFigures() does.
    */
    std::vector<StandardFigures> standardModels(const Inputs& inputs,
                                                const StandardOptions& options);

    /*! The figures the options ask for: every model's (standardModels())
        when options.allModels is set, the one model's otherwise. The first
        is the run's standard figures.
    */
    std::vector<StandardFigures> requestedFigures(const Inputs& inputs,
                                                  const StandardOptions& options);

    //! the number of positions the figures cover, whether their rows are kept or computed
    std::size_t positionCount(const StandardFigures& figures);
    /*! Position i's figures (i < positionCount()): the kept row, or the row
        computed now, which is the kept one bit for bit.
    */
    StandardPosition positionFigures(const StandardFigures& figures, std::size_t i);

    //! the key of figures among every model's: their model's name, or "ewma"
    std::string_view figuresName(const StandardFigures& figures);

    /*! The backtest that the options ask for (options.backtestWindow set):
        each return with W returns before it, oldest first, against the
        one-interval VaR of the model fitted on those W returns alone (the
        first of every model's when options.allModels is set), the last K
        of them only when options.testPeriod is set. Raises QuantLib::Error
        as standardFigures() does, when the window is not 2 <= W < N, when
        the test period is not 1 <= K <= N - W, and for the shrinkage
        covariance, which it does not fit.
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
