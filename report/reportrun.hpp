// The figures a report page takes beside the calculator's own, computed
// once from the run's inputs, and the writing of the page.

#ifndef quorvex_cli_reportrun_hpp
#define quorvex_cli_reportrun_hpp

#include <report/report.hpp>

#include <optional>
#include <string>
#include <vector>

namespace quorvex::cli {

    //! The standard figures and backtest of a run, or why each is missing.
    struct ReportFigures {
        const Inputs* inputs = nullptr; //!< the calculator's own; null when the run has none
        std::string inputsReason;
        std::optional<StandardFigures> standard;
        std::vector<StandardFigures> models; //!< every model's, for --model all
        std::string standardReason;
        std::optional<Backtest> backtest;
        std::string backtestReason;
    };

    /*! Computes what the options ask for from the inputs of a finished
        run. A figure that fails is left out with its reason; nothing here
        raises, and the run's own figures are untouched.
    */
    ReportFigures reportFigures(const CVaR& calculator, const StandardOptions& options);

    //! the page's sources: the calculator, the figures and the run, at the given time
    ReportSources reportSources(const CVaR& calculator, const ReportFigures& figures,
                                const RunInfo& run, const StandardOptions& options,
                                std::time_t time);

    //! the report page of a finished run under the options, made now
    std::string reportPage(const CVaR& calculator, const RunInfo& run,
                           const StandardOptions& options);
    //! the same page from figures already computed for the run
    std::string reportPage(const CVaR& calculator, const RunInfo& run,
                           const StandardOptions& options, const ReportFigures& figures);

    /*! The JSON text of the run from its figures; raises std::runtime_error
        with the reason when the standard figures or the backtest asked for
        could not be computed.
    */
    std::string resultJson(const CVaR& calculator, const RunInfo& run,
                           const StandardOptions& options, const ReportFigures& figures);

}

#endif
