// The run's figures as JSON: the result document's and the standard ones.

#include "figures.hpp"

namespace quorvex::cli {

    std::string resultJson(const CVaR& calculator, const RunInfo& run,
                           const StandardOptions& options) {
        const Inputs inputs = inputsOf(calculator);
        const StandardFigures standard = standardFigures(inputs, options);
        std::optional<Backtest> test;
        if (options.backtestWindow)
            test = backtest(inputs, options);
        return quorvex::resultJson(documentFigures(calculator), standard, test, run);
    }

}
