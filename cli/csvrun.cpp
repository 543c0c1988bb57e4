// A run on CSV input: the plain values of the two files, computed as a
// document's are.

#include "csvcommand.hpp"
#include "summary.hpp"
#include <files/files.hpp>

#include <calculator/results.hpp>
#include <currencies/currencies.hpp>
#include <json/json.hpp>

#include <cstdio>
#include <exception>
#include <iostream>
#include <new>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace quorvex::cli {

    namespace {

        std::string describe(double value) {
            std::ostringstream text;
            text << value;
            return text.str();
        }

        std::string fallsBack(const std::string& code) {
            return "currency \"" + code + "\" is not in the catalogue: read as the Swiss franc";
        }

        bool knownCurrency(const std::string& code) {
            return currencyFromCode(code).code() == code;
        }

        // what looks wrong in the files and options, one line each
        std::vector<std::string> warnings(const CsvOptions& input, const CsvPortfolio& portfolio) {
            std::vector<std::string> out;
            const double level = input.parameters.confidenceLevel;
            // a level at or below 1 is refused as a usage error before the files are read
            if (level < 50.0)
                out.push_back("--confidence " + describe(level) + " is below 50");
            if (!knownCurrency(input.parameters.currency))
                out.push_back("--currency: " + fallsBack(input.parameters.currency));
            for (const CsvPortfolio::Position& p : portfolio.positions)
                if (p.currency != input.parameters.currency && !knownCurrency(p.currency))
                    out.push_back(portfolio.positionsFile + ": line " + std::to_string(p.line) +
                                  ", column " + std::to_string(portfolio.currencyColumn) +
                                  " (currency): " + fallsBack(p.currency));
            return out;
        }

        // at most 20 lines, then a count of the rest; with --strict the first is the error
        void report(const std::vector<std::string>& lines, const CsvRun& run) {
            if (lines.empty() || (run.quiet && !run.strict))
                return;
            if (run.strict)
                throw std::runtime_error(lines.front() + " (an error with --strict)");
            const std::size_t limit = 20;
            for (std::size_t k = 0; k < lines.size() && k < limit; ++k)
                std::cerr << "quorvex-var: warning: " << lines[k] << "\n";
            if (lines.size() > limit)
                std::cerr << "quorvex-var: " << lines.size() - limit << " more warning"
                          << (lines.size() - limit == 1 ? "" : "s") << " not shown\n";
        }

        // the JSON of a run on CSV input: its "document" is the positions file
        std::string json(const CsvRun& run, const Inputs& inputs, const Results& results,
                         const std::vector<StandardFigures>& figures) {
            std::optional<Backtest> test;
            if (run.standard.backtestWindow)
                test = backtest(inputs, run.standard);
            RunInfo info{shown(run.input.positions), std::nullopt};
            if (!run.incremental)
                info.resultDocument = shown(run.output);
            return resultJson(inputs, results, figures.front(), test, info,
                              settingsWithoutDocument(run.standard),
                              run.standard.allModels ? figures : std::vector<StandardFigures>());
        }

    }

    int runCsv(const CsvRun& run) {
        try {
            const CsvPortfolio portfolio = loadCsvPortfolio(run.input);
            report(warnings(run.input, portfolio), run);
            const Inputs inputs = toInputs(portfolio);
            const Results results = compute(inputs);
            const std::string cause = nonFiniteCause(inputs, results);
            if (!cause.empty()) {
                std::cerr << "quorvex-var: " << cause << "; nothing was written\n";
                return 1;
            }
            std::vector<StandardFigures> figures;
            if (!run.json.empty() || run.summary)
                figures = requestedFigures(inputs, run.standard);
            if (!run.incremental)
                replaceFile(run.output, resultDocument(results));
            if (!run.json.empty())
                replaceFile(run.json, json(run, inputs, results, figures));
            if (run.summary)
                std::cout << standardSummary(inputs, figures) << std::flush;
        } catch (const std::bad_alloc&) {
            std::cerr << "quorvex-var: out of memory while computing " << shown(run.input.positions)
                      << "\n";
            return 1;
        } catch (const std::exception& e) {
            std::cerr << "quorvex-var: " << e.what() << "\n";
            return 1;
        }
        return 0;
    }

}
