// The run's figures as JSON: the result document's and the standard ones.

#include "figures.hpp"

namespace quorvex::cli {

    std::string resultJson(const CVaR& calculator, const RunInfo& run,
                           const StandardOptions& options) {
        const Inputs& inputs = calculator.inputs();
        const StandardFigures standard = standardFigures(inputs, options);
        std::optional<Backtest> test;
        if (options.backtestWindow)
            test = backtest(inputs, options);
        const DocumentSettings settings{calculator.parameters.simulationCount,
                                        documentText(calculator.parameters.varModel)};
        return quorvex::resultJson(inputs, calculator.results(), standard, test, run, settings);
    }

}
