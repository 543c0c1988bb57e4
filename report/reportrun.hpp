// The figures a report page takes beside the run's own, computed once from
// the run's inputs, and the page of a run.

#ifndef quorvex_cli_reportrun_hpp
#define quorvex_cli_reportrun_hpp

#include <report/report.hpp>

#include <optional>
#include <string>
#include <vector>

namespace quorvex::cli {

    //! The standard figures and backtest of a run, the other models beside them, or why each is
    //! missing.
    struct ReportFigures {
        std::optional<StandardFigures> standard;
        std::string standardReason;
        std::optional<Backtest> backtest;
        std::string backtestReason;
        //! the models of the comparison other than the one asked for; empty without one
        std::vector<ModelFigures> compared;
        //! with --model all, every model's figures, the first of them `standard`
        std::vector<StandardFigures> everyModel;
    };

    /*! A finished run as its page shows it: the run's values and the
        figures computed for them, held by reference.
    */
    struct FinishedRun {
        const Inputs& inputs;
        const Results* results; //!< none when the run wrote no result document
        const ReportFigures& figures;
    };

    /*! Computes what the options ask for from the inputs of a run and, with
        `compare`, the other models beside it (parametric, EWMA when a decay
        is given, historical, Cornish-Fisher), each through
        standardFigures() and, with a window, backtest(). A figure that
        fails is left out with its reason; nothing here raises. Without
        `compare` there is no page, and the JSON and the summary read each
        position's figures once: they are computed on demand then, and hold
        a reference to the inputs.
    */
    ReportFigures reportFigures(const Inputs& inputs, const StandardOptions& options,
                                bool compare = true);

    /*! The models of the comparison other than the one the options ask
        for, each under the options' backtest window: what
        reportFigures(inputs, options, true) adds.
    */
    std::vector<ModelFigures> otherModels(const Inputs& inputs, const StandardOptions& options);

    //! the page's sources: the run's values and its figures; the time is left for the caller
    ReportSources reportSources(const FinishedRun& run, const RunFiles& files,
                                const StandardOptions& options);

    /*! Raises std::runtime_error with the reason when the standard figures
        or the backtest that the options ask for could not be computed: a
        run that cannot give them writes neither its JSON nor its page.
    */
    void requireFigures(const ReportFigures& figures, const StandardOptions& options);

    //! the report page of a run from figures already computed for it, made now
    std::string reportPage(const FinishedRun& run, const RunFiles& files,
                           const StandardOptions& options);

}

#endif
