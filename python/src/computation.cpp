// The calculations of the Python module: a document, or plain inputs.

#include "computation.hpp"
#include "errors.hpp"

#include <calculator/VaR.hpp>

#include <ql/errors.hpp>

#include <cwchar>
#include <exception>
#include <limits>

namespace quorvex::python {

    namespace {

        std::wstring wide(const std::string& text) {
            std::wstring result = CVaR::toWide(text);
            result.resize(std::wcslen(result.c_str()));
            return result;
        }

        // the first cause only: a document that did not load says so
        std::string failure(const CVaR& calculator) {
            if (!calculator.lastLoadError().empty())
                return "cannot load " + calculator.lastLoadError();
            if (calculator.lastError().empty())
                return "the calculation failed";
            return calculator.lastError();
        }

        double at(const std::vector<double>& values, std::size_t i) {
            return i < values.size() ? values[i] : std::numeric_limits<double>::quiet_NaN();
        }

        //! the JSON's view of the result document's figures, as the tool fills it from a run
        DocumentFigures figuresOf(const Inputs& inputs, const Results& r) {
            DocumentFigures f;
            f.parameters = {inputs.holdingPeriod, inputs.confidenceLevel, 0.0, std::string(),
                            inputs.currency};
            const ResultSummary& s = r.summary;
            f.summary = {s.portfolioValue,
                         s.var,
                         s.varPercent,
                         s.expectedLoss,
                         s.expectedLossPercent,
                         s.undiversifiedVaR,
                         s.diversificationBenefit,
                         s.expectedShortfall,
                         s.expectedShortfallPercent};
            f.fractions = {r.moments.portfolioValue,      r.measures.portfolioVaR,
                           r.moments.portfolioMeanReturn, r.moments.undiversifiedVolatility,
                           r.measures.expectedShortfall,  r.measures.confidenceQuantile};
            for (std::size_t i = 0; i < r.rows.size(); ++i) {
                const ResultRow& row = r.rows[i];
                f.positions.push_back(
                    {row.productName, row.currentValue, row.marginalVaR, row.marginalVaRPercent,
                     row.componentVaR, row.componentVaRPercent, row.incrementalVaR,
                     row.incrementalVaRPercent, at(r.moments.weights, i),
                     at(r.measures.marginalVaR, i), at(r.measures.componentVaR, i),
                     at(r.measures.incrementalVaR, i)});
            }
            return f;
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
                                const std::optional<std::string>& resultPath,
                                const StandardOptions& options) {
        CVaR calculator(resultPath.value_or(std::string()));
        calculator.setConsole(ConsoleWriter());
        long status = 0;
        if (resultPath) {
            std::wstring written;
            status = calculator.ParametricVaR(wide(path), written);
        } else {
            status = calculator.Incremental_VaR(wide(path));
        }
        if (status != 0)
            throw CalculationError(failure(calculator));

        Computation c;
        c.inputs = calculator.inputs();
        c.results = calculator.results();
        c.figures = documentFigures(calculator);
        c.run = {path, resultPath};
        addStandard(c, options);
        return c;
    }

    Computation computeInputs(Inputs inputs, const StandardOptions& options) {
        Computation c;
        c.inputs = std::move(inputs);
        c.results = compute(c.inputs);
        const std::string notFinite = c.results.firstNonFinite();
        if (!notFinite.empty())
            throw CalculationError("the figure " + notFinite + " is not a finite number");
        c.figures = figuresOf(c.inputs, c.results);
        addStandard(c, options);
        return c;
    }

}
