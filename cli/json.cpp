// The run's figures as JSON: the result document's and the standard ones.

#include "figures.hpp"

#include <stdexcept>

namespace quorvex::cli {

    std::string resultJson(const CVaR& calculator, const RunInfo& run,
                           const StandardOptions& options) {
        const Inputs& inputs = calculator.inputs();
        const std::vector<StandardFigures> figures = requestedFigures(inputs, options);
        std::optional<Backtest> test;
        if (options.backtestWindow)
            test = backtest(inputs, options);
        return resultJson(calculator, run, figures.front(), test,
                          options.allModels ? figures : std::vector<StandardFigures>());
    }

    std::string resultJson(const CVaR& calculator, const RunInfo& run,
                           const StandardFigures& standard, const std::optional<Backtest>& test,
                           const std::vector<StandardFigures>& models) {
        std::string text;
        writeResultJson([&text](std::string_view piece) { text += piece; }, calculator, run,
                        standard, test, models);
        return text;
    }

    void writeResultJson(const JsonSink& sink, const CVaR& calculator, const RunInfo& run,
                         const StandardFigures& standard, const std::optional<Backtest>& test,
                         const std::vector<StandardFigures>& models) {
        const DocumentSettings settings{calculator.parameters.simulationCount,
                                        documentText(calculator.parameters.varModel)};
        quorvex::writeResultJson(sink, calculator.inputs(), calculator.results(), standard, test,
                                 run, settings, models);
    }

    void writeResultJson(const JsonSink& sink, const CVaR& calculator, const RunInfo& run,
                         const StandardOptions& options, const ReportFigures& figures) {
        if (!figures.standard)
            throw std::runtime_error(figures.standardReason);
        if (options.backtestWindow && !figures.backtest)
            throw std::runtime_error(figures.backtestReason);
        writeResultJson(sink, calculator, run, *figures.standard, figures.backtest,
                        figures.everyModel);
    }

    std::string resultJson(const CVaR& calculator, const RunInfo& run,
                           const StandardOptions& options, const ReportFigures& figures) {
        std::string text;
        writeResultJson([&text](std::string_view piece) { text += piece; }, calculator, run,
                        options, figures);
        return text;
    }

    std::string portfolioName(const CVaR& calculator) {
        if (calculator.portfolioTable.empty() || calculator.portfolioTable.front().empty())
            return std::string();
        return documentText(calculator.portfolioTable.front().front());
    }

}
