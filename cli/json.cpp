// The run's figures as JSON: the result document's and the standard ones.

#include "figures.hpp"

#include <stdexcept>

namespace quorvex::cli {

    std::string resultJson(const sections::DocumentRun& document, const RunInfo& run,
                           const StandardOptions& options) {
        const Inputs& inputs = document.reading.inputs;
        const std::vector<StandardFigures> figures = requestedFigures(inputs, options);
        std::optional<Backtest> test;
        if (options.backtestWindow)
            test = backtest(inputs, options);
        return resultJson(document, run, figures.front(), test,
                          options.allModels ? figures : std::vector<StandardFigures>());
    }

    std::string resultJson(const sections::DocumentRun& document, const RunInfo& run,
                           const StandardFigures& standard, const std::optional<Backtest>& test,
                           const std::vector<StandardFigures>& models) {
        const sections::Parameters& parameters = document.reading.parameters;
        const DocumentSettings settings{parameters.simulationCount, parameters.varModel};
        return quorvex::resultJson(document.reading.inputs, document.results, standard, test,
                                   run, settings, models);
    }

    std::string resultJson(const sections::DocumentRun& document, const RunInfo& run,
                           const StandardOptions& options, const ReportFigures& figures) {
        if (!figures.standard)
            throw std::runtime_error(figures.standardReason);
        if (options.backtestWindow && !figures.backtest)
            throw std::runtime_error(figures.backtestReason);
        return resultJson(document, run, *figures.standard, figures.backtest,
                          figures.everyModel);
    }

}
