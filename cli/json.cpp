// The run's figures as JSON: the result document's and the standard ones.

#include "figures.hpp"

#include <stdexcept>

namespace quorvex::cli {

    JsonSources jsonSources(const Inputs& inputs, const Results& results,
                            const ReportFigures& figures) {
        if (!figures.standard)
            throw std::runtime_error(figures.standardReason);
        JsonSources sources{inputs, results, *figures.standard};
        // The result points into figures, so figures must outlive it; a null backtest means that
        // figures holds none.
        sources.backtest = figures.backtest ? &*figures.backtest : nullptr;
        sources.models = &figures.everyModel;
        return sources;
    }

    JsonSources jsonSources(const sections::DocumentRun& document, const ReportFigures& figures) {
        // Goes through the other overload first, so missing standard figures raise the same error
        // before the settings are added.
        JsonSources sources = jsonSources(document.reading.inputs, document.results, figures);
        const sections::Parameters& parameters = document.reading.parameters;
        sources.settings = {parameters.simulationCount, parameters.varModel};
        return sources;
    }

}
