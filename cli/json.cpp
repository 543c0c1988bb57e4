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
        std::string text;
        writeResultJson([&text](std::string_view piece) { text += piece; }, document, run,
                        standard, test, models);
        return text;
    }

    void writeResultJson(const JsonSink& sink, const sections::DocumentRun& document, const RunInfo& run,
                         const StandardFigures& standard, const std::optional<Backtest>& test,
                         const std::vector<StandardFigures>& models) {
        const sections::Parameters& parameters = document.reading.parameters;
        const DocumentSettings settings{parameters.simulationCount, parameters.varModel};
        quorvex::writeResultJson(sink, document.reading.inputs, document.results, standard, test,
                                 run, settings, models);
    }

    void writeResultJson(const JsonSink& sink, const sections::DocumentRun& document, const RunInfo& run,
                         const StandardOptions& options, const ReportFigures& figures) {
        if (!figures.standard)
            throw std::runtime_error(figures.standardReason);
        if (options.backtestWindow && !figures.backtest)
            throw std::runtime_error(figures.backtestReason);
        writeResultJson(sink, document, run, *figures.standard, figures.backtest,
                        figures.everyModel);
    }

    std::string resultJson(const sections::DocumentRun& document, const RunInfo& run,
                           const StandardOptions& options, const ReportFigures& figures) {
        std::string text;
        writeResultJson([&text](std::string_view piece) { text += piece; }, document, run,
                        options, figures);
        return text;
    }

}
