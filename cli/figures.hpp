// What the tool's JSON file and report take from a finished calculation.

#ifndef quorvex_cli_figures_hpp
#define quorvex_cli_figures_hpp

#include <calculator/standard.hpp>
#include <json/json.hpp>
#include <report/reportrun.hpp>
#include <sections/reading.hpp>

#include <optional>
#include <string>
#include <vector>

namespace quorvex::cli {

    using quorvex::RunInfo;

    /*! The JSON text of a finished calculation (format "quorvex-var
        result", version 2), with the standard figures of the model that
        the options ask for and their backtest when a window is given.
        Raises QuantLib::Error when the options do not fit the document
        (a backtest window as long as its history).
    */
    std::string resultJson(const sections::DocumentRun& document, const RunInfo& run,
                           const StandardOptions& options);

    /*! the same JSON text from standard figures and a backtest already
        computed for the run, and every model's figures for --model all
    */
    std::string resultJson(const sections::DocumentRun& document, const RunInfo& run,
                           const StandardFigures& standard, const std::optional<Backtest>& test,
                           const std::vector<StandardFigures>& models = {});

    /*! The JSON text of the run from its figures; raises std::runtime_error
        with the reason when the standard figures or the backtest asked for
        could not be computed.
    */
    std::string resultJson(const sections::DocumentRun& document, const RunInfo& run,
                           const StandardOptions& options, const ReportFigures& figures);

    //! \name The same texts handed to a sink piece by piece, with the same failures
    //@{
    void writeResultJson(const JsonSink& sink, const sections::DocumentRun& document, const RunInfo& run,
                         const StandardFigures& standard, const std::optional<Backtest>& test,
                         const std::vector<StandardFigures>& models = {});
    void writeResultJson(const JsonSink& sink, const sections::DocumentRun& document, const RunInfo& run,
                         const StandardOptions& options, const ReportFigures& figures);
    //@}


}

#endif
