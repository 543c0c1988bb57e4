// The run's figures as JSON: the result document's and the standard ones.

#include "figures.hpp"

#include <stdexcept>

namespace quorvex::cli {

    std::string resultJson(const CVaR& calculator, const RunInfo& run,
                           const StandardOptions& options) {
        const Inputs& inputs = calculator.inputs();
        const StandardFigures standard = standardFigures(inputs, options);
        std::optional<Backtest> test;
        if (options.backtestWindow)
            test = backtest(inputs, options);
        return resultJson(calculator, run, standard, test);
    }

    std::string resultJson(const CVaR& calculator, const RunInfo& run,
                           const StandardFigures& standard, const std::optional<Backtest>& test) {
        const DocumentSettings settings{calculator.parameters.simulationCount,
                                        documentText(calculator.parameters.varModel)};
        return quorvex::resultJson(calculator.inputs(), calculator.results(), standard, test, run,
                                   settings);
    }

    std::string resultJson(const CVaR& calculator, const RunInfo& run,
                           const StandardOptions& options, const ReportFigures& figures) {
        if (!figures.standard)
            throw std::runtime_error(figures.standardReason);
        if (options.backtestWindow && !figures.backtest)
            throw std::runtime_error(figures.backtestReason);
        return resultJson(calculator, run, *figures.standard, figures.backtest);
    }

    std::string portfolioName(const CVaR& calculator) {
        if (calculator.portfolioTable.empty() || calculator.portfolioTable.front().empty())
            return std::string();
        return documentText(calculator.portfolioTable.front().front());
    }

}
