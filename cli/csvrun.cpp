// A run on CSV input: the plain values of the two files, computed as a
// document's are.

#include "csvcommand.hpp"
#include "summary.hpp"
#include <files/files.hpp>

#include <calculator/results.hpp>
#include <currencies/currencies.hpp>
#include <json/json.hpp>
#include <report/reportrun.hpp>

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
        std::vector<std::string> warnings(const CsvOptions& input, const CsvPortfolio& portfolio,
                                          const Inputs& inputs, const StandardOptions& standard) {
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
            if (standard.fx == FxMethod::none)
                if (const std::optional<std::string> mixed = unconvertedCurrencies(inputs)) {
                    std::size_t i = 0;
                    while (i + 1 < portfolio.positions.size() &&
                           inputs.positionCurrencies[i] == inputs.currency)
                        ++i;
                    out.push_back(portfolio.positionsFile + ": line " +
                                  std::to_string(portfolio.positions[i].line) + ", column " +
                                  std::to_string(portfolio.currencyColumn) + " (currency): " +
                                  *mixed + ": give --fx-prices FILE to convert them");
                }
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

        // the JSON and the report of a run on CSV input: its "document" is the positions file
        void writeFigures(const CsvRun& run, const Inputs& inputs, const Results& results) {
            if (run.json.empty() && run.report.empty() && !run.summary)
                return;
            const ReportFigures figures = reportFigures(inputs, run.standard, !run.report.empty());
            RunInfo info{shown(run.input.positions), std::nullopt};
            if (!run.incremental)
                info.resultDocument = shown(run.output);
            OutputSet outputs;
            if (!run.json.empty()) {
                if (!figures.standard)
                    throw std::runtime_error(figures.standardReason);
                if (run.standard.backtestWindow && !figures.backtest)
                    throw std::runtime_error(figures.backtestReason);
                outputs.add(run.json, resultJson(inputs, results, *figures.standard,
                                                 figures.backtest, info,
                                                 settingsWithoutDocument(run.standard),
                                                 figures.everyModel));
            }
            if (!run.report.empty()) {
                const RunFiles files{run.name,
                                     {{"Prices", shown(run.input.prices)},
                                      {"Positions", shown(run.input.positions)}},
                                     info.resultDocument};
                outputs.add(run.report, reportPage(inputs, &results, figures, files, run.standard));
            }
            outputs.commit();
            if (run.summary) {
                if (!figures.standard)
                    throw std::runtime_error(figures.standardReason);
                std::cout << standardSummary(inputs, figures.everyModel.empty()
                                                         ? std::vector<StandardFigures>{
                                                               *figures.standard}
                                                         : figures.everyModel)
                          << std::flush;
            }
        }

    }

    int runCsv(const CsvRun& run) {
        try {
            const CsvPortfolio portfolio = loadCsvPortfolio(run.input);
            const Inputs inputs = toInputs(portfolio);
            report(warnings(run.input, portfolio, inputs, run.standard), run);
            const Results results = compute(inputs);
            const std::string cause = nonFiniteCause(inputs, results);
            if (!cause.empty()) {
                std::cerr << "quorvex-var: " << cause << "; nothing was written\n";
                return 1;
            }
            if (!run.incremental)
                replaceFile(run.output, resultDocument(results));
            writeFigures(run, inputs, results);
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
