// What the tool's JSON file and report take from a finished calculation.

#ifndef quorvex_cli_figures_hpp
#define quorvex_cli_figures_hpp

#include <calculator/VaR.hpp>
#include <calculator/standard.hpp>
#include <figures/json.hpp>

#include <optional>
#include <string>

namespace quorvex::cli {

    using quorvex::RunInfo;

    /*! The JSON text of a finished calculation (format "quorvex-var
        result", version 2), with the standard figures of the model that
        the options ask for and their backtest when a window is given.
        Raises QuantLib::Error when the options do not fit the document
        (a backtest window as long as its history).
    */
    std::string resultJson(const CVaR& calculator, const RunInfo& run,
                           const StandardOptions& options);

    /*! A self-contained HTML page of a finished calculation: the summary,
        the positions, their component and incremental VaR as bars and the
        return distribution with the VaR marked, drawn as inline SVG.
        Estimates the covariance once more, which rewrites the estimates
        of the run with the same values.
    */
    std::string htmlReport(CVaR& calculator, const RunInfo& run);

}

#endif
