// The calculations of the Python module: a document, or plain inputs.

#include "computation.hpp"
#include "errors.hpp"

#include <facade/VaR.hpp>

#include <ql/errors.hpp>

#include <exception>
#include <sstream>

namespace quorvex::python {

    namespace {

        // the tool's message: the run's one cause ("cannot load ..." for a document)
        std::string failure(const CVaR& calculator) {
            if (calculator.lastError().empty())
                return "the calculation failed";
            return calculator.lastError();
        }

        // what looks wrong in plain inputs, in the words of the tool's checks
        std::vector<std::string> inputWarnings(const Inputs& inputs) {
            const double level = inputs.confidenceLevel;
            std::ostringstream text;
            text << "confidence " << level;
            if (level <= 1.0)
                return {text.str() + " is at or below 1: the level is in percent (99 for 99 %)"};
            if (level < 50.0)
                return {text.str() + " is below 50"};
            return {};
        }

        void addStandard(Computation& c, const StandardOptions& options) {
            c.standard = standardFigures(c.inputs, options);
            if (options.backtestWindow)
                c.backtest = quorvex::backtest(c.inputs, options);
        }

    }

    StandardOptions standardOptions(const std::string& model, std::optional<double> ewma,
                                    std::optional<std::size_t> backtestWindow) {
        StandardOptions options;
        const std::optional<Model> known = modelFromName(model);
        if (!known)
            throw CalculationError("model: '" + model +
                                   "' is not a model: parametric, historical or cornish-fisher");
        options.model = *known;
        options.ewmaLambda = ewma;
        options.backtestWindow = backtestWindow;
        return options;
    }

    Computation computeDocument(const std::string& path,
                                const std::optional<std::string>& resultPath, bool write,
                                const StandardOptions& options) {
        Computation c;
        CVaR calculator(resultPath.value_or(std::string()));
        calculator.setConsole(ConsoleWriter());
        calculator.setWarnings(
            [&c](const InputWarning& warning) { c.warnings.push_back(warning.text()); });
        long status = 0;
        if (resultPath && write) {
            std::wstring written;
            status = calculator.ParametricVaR(CVaR::toWideText(path), written);
        } else {
            status = calculator.Incremental_VaR(CVaR::toWideText(path));
        }
        if (status != 0)
            throw CalculationError(failure(calculator));

        c.inputs = calculator.inputs();
        c.results = calculator.results();
        c.settings = {calculator.parameters.simulationCount,
                      documentText(calculator.parameters.varModel)};
        c.run = {path, resultPath};
        addStandard(c, options);
        return c;
    }

    Computation computeInputs(Inputs inputs, const StandardOptions& options) {
        Computation c;
        c.inputs = std::move(inputs);
        c.warnings = inputWarnings(c.inputs);
        c.results = compute(c.inputs);
        requireFinite(c.inputs, c.results);
        addStandard(c, options);
        return c;
    }

}
