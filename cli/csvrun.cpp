// A run on CSV input: the plain values of the two files, computed as a
// document's are.

#include "csvcommand.hpp"
#include "files.hpp"

#include <calculator/results.hpp>

#include <exception>
#include <iostream>
#include <numeric>

namespace quorvex::cli {

    namespace {

        // why a figure is not a number, where the files can tell
        std::string notANumber(const Inputs& inputs, const Results& results) {
            const std::string figure = results.firstNonFinite();
            if (std::accumulate(inputs.values.begin(), inputs.values.end(), 0.0) == 0.0)
                return "the portfolio's value is zero (quantity times price, summed over the "
                       "positions), so " +
                       figure + " is not a number; nothing was written";
            return "the result's " + figure + " is not a number; nothing was written";
        }

        // a confidence level that is likely not what was meant
        void warnAboutConfidence(double level) {
            if (level <= 1.0)
                std::cerr << "quorvex-var: warning: --confidence " << level
                          << " is at or below 1: a fraction meant as a percent? (99 for 99 %)\n";
            else if (level < 50.0)
                std::cerr << "quorvex-var: warning: --confidence " << level
                          << " is below 50: the VaR is then a gain\n";
        }

    }

    int runCsv(const CsvRun& run) {
        if (!run.quiet)
            warnAboutConfidence(run.input.parameters.confidenceLevel);
        try {
            const CsvPortfolio portfolio =
                loadCsvPortfolio(run.input.prices, run.input.positions, run.input.parameters);
            const Inputs inputs = toInputs(portfolio);
            const Results results = compute(inputs);
            if (!results.finite()) {
                std::cerr << "quorvex-var: " << notANumber(inputs, results) << "\n";
                return 1;
            }
            if (!run.incremental)
                replaceFile(run.output, resultDocument(results));
        } catch (const std::exception& e) {
            std::cerr << "quorvex-var: " << e.what() << "\n";
            return 1;
        }
        return 0;
    }

}
