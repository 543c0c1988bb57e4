// The figures of a run as JSON (format "quorvex-var result", version 2):
// the result document's figures, the standard figures and the backtest,
// from plain values, so that every host that has them writes the same text.

#ifndef quorvex_figures_json_hpp
#define quorvex_figures_json_hpp

#include <calculator/VaR.hpp>
#include <calculator/inputs.hpp>
#include <calculator/standard.hpp>

#include <optional>
#include <string>
#include <vector>

namespace quorvex {

    //! Where a run's figures came from and went to.
    struct RunInfo {
        std::string document;                      //!< the document path as given
        std::optional<std::string> resultDocument; //!< none when no document was written
    };

    //! The result document's figures of a run, as the JSON reports them.
    struct DocumentFigures {
        //! the parameter section
        struct Parameters {
            double holdingPeriod = 0.0;    //!< T, in observation intervals
            double confidenceLevel = 0.0;  //!< in percent
            double simulationCount = 0.0;  //!< as the document gave it
            std::string varModel;          //!< as the document gave it
            std::string reportingCurrency; //!< ISO code; empty when the document named none
        };
        //! the reported figures: rounded to two decimals and signed as the result document
        struct Summary {
            double portfolioValue = 0.0, var = 0.0, varPercent = 0.0;
            double expectedLoss = 0.0, expectedLossPercent = 0.0;
            double undiversifiedVaR = 0.0;
            double diversificationBenefit = 0.0; //!< unrounded
            double expectedShortfall = 0.0, expectedShortfallPercent = 0.0;
        };
        //! the unrounded results, fractions of the portfolio value
        struct Fractions {
            double portfolioValue = 0.0; //!< the amount itself
            double portfolioVaR = 0.0, portfolioMeanReturn = 0.0, undiversifiedVolatility = 0.0;
            double expectedShortfall = 0.0;
            double confidenceQuantile = 0.0; //!< z
        };
        //! one result row: the rounded figures, then the unrounded fractions
        struct Position {
            std::string productName;
            double currentValue = 0.0, marginalVaR = 0.0, marginalVaRPercent = 0.0;
            double componentVaR = 0.0, componentVaRPercent = 0.0;
            double incrementalVaR = 0.0, incrementalVaRPercent = 0.0;
            double weight = 0.0, marginalFraction = 0.0, componentFraction = 0.0,
                   incrementalFraction = 0.0;
        };
        Parameters parameters;
        Summary summary;
        Fractions fractions;
        std::vector<Position> positions;
    };

    //! a text as the document held it, without the zero character that the conversion ends it with
    std::string documentText(const std::string& stored);
    //! the ISO code, empty for the empty currency
    std::string currencyCode(const QuantLib::Currency& currency);

    //! the result document's figures of a finished calculation
    DocumentFigures documentFigures(const CVaR& calculator);

    /*! The plain inputs of a finished calculation: the names, values and
        log returns that its readers produced.
    */
    Inputs inputsOf(const CVaR& calculator);

    /*! The JSON text (format "quorvex-var result", version 2). Figures that
        are not finite come out as null; "backtest" is null without one.
    */
    std::string resultJson(const DocumentFigures& figures, const StandardFigures& standard,
                           const std::optional<Backtest>& backtest, const RunInfo& run);

}

#endif
