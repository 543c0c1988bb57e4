// A run on CSV input: the plain values of the two files, computed as a
// document's are.

#include "csvcommand.hpp"
#include "figures.hpp"
#include "summary.hpp"
#include <files/files.hpp>

#include <calculator/remarks.hpp>
#include <calculator/results.hpp>
#include <currencies/currencies.hpp>
#include <json/json.hpp>
#include <report/reportbatch.hpp>
#include <report/reportrun.hpp>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <map>
#include <new>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace quorvex::cli {

    namespace {

        // Shared by the warnings on --currency and on positions, so both word the fallback alike.
        std::string fallsBack(const std::string& code) {
            return "currency \"" + code + "\" is not in the catalogue: read as the Swiss franc";
        }

        // The lookup answers an unknown code with the Swiss franc instead of failing, so the code
        // is compared with what comes back: "CHF" returns itself and is known, while an unknown
        // code returns as CHF and differs.
        bool knownCurrency(const std::string& code) {
            return currencyFromCode(code).code() == code;
        }

        // what looks wrong in the files and options, one line each
        std::vector<std::string> warnings(const CsvOptions& input, const CsvPortfolio& portfolio,
                                          const Inputs& inputs, const StandardOptions& standard) {
            std::vector<std::string> out;
            const double level = input.parameters.confidenceLevel;
            if (const std::optional<std::string> remark = confidenceRemark(level))
                out.push_back("--confidence " + describe(level) + " " + *remark);
            if (!knownCurrency(input.parameters.currency))
                out.push_back("--currency: " + fallsBack(input.parameters.currency));
            // The reporting currency is skipped here because the check above has already warned of
            // it. Other unknown codes give one line per position, so each can be found in the
            // file.
            for (const CsvPortfolio::Position& p : portfolio.positions)
                if (p.currency != input.parameters.currency && !knownCurrency(p.currency))
                    out.push_back(portfolio.positionsFile + ": line " + std::to_string(p.line) +
                                  ", column " + std::to_string(portfolio.currencyColumn) +
                                  " (currency): " + fallsBack(p.currency));
            // as the equivalent document warns of a repeated product name
            std::map<std::string, std::size_t> lineOf;
            for (const CsvPortfolio::Position& p : portfolio.positions) {
                const auto [first, added] = lineOf.emplace(p.product, p.line);
                if (!added)
                    out.push_back(portfolio.positionsFile + ": line " + std::to_string(p.line) +
                                  ", column " + std::to_string(portfolio.productColumn) +
                                  " (product): product \"" + p.product + "\" is that of line " +
                                  std::to_string(first->second) + " too");
            }
            if (standard.fx == FxMethod::none)
                if (const std::optional<std::string> mixed = unconvertedCurrencies(inputs)) {
                    // Finds the first position in a currency other than the reporting one, to give
                    // the warning a line. With USD reported and positions in USD, USD, EUR, i
                    // stops at 2. The bound keeps i on the last position if none differs. It
                    // relies on positionCurrencies having the order of portfolio.positions.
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
        void report(const std::vector<std::string>& lines, const CsvCommon& run) {
            // --strict outweighs --quiet: with both given, a warning still ends the run.
            if (lines.empty() || (run.quiet && !run.strict))
                return;
            // Only the first line is reported, and as an exception, so the caller's own handler
            // decides what stops: the whole run in runCsv, a single book in runCsvBooks.
            if (run.strict)
                throw std::runtime_error(lines.front() + " (an error with --strict)");
            const std::size_t limit = 20;
            // With 23 warnings this prints 20 and then "3 more warnings not shown"; with 21 the
            // last line says "1 more warning".
            for (std::size_t k = 0; k < lines.size() && k < limit; ++k)
                std::cerr << "quorvex-var: warning: " << lines[k] << "\n";
            if (lines.size() > limit)
                std::cerr << "quorvex-var: " << lines.size() - limit << " more warning"
                          << (lines.size() - limit == 1 ? "" : "s") << " not shown\n";
        }

        /*! The result document, the JSON and the report of a run on CSV
            input (its "document" is the positions file), and the summary's
            text when it is asked for. The files go to their temporary names
            as they are made, once the figures they need are there.
        */
        std::string addFigures(OutputSet& outputs, const CsvRun& run, const Inputs& inputs,
                               const Results& results) {
            // The standard figures are computed once and serve the JSON, the report and the
            // summary. A run that wants none of these skips them.
            const bool wanted = !run.json.empty() || !run.report.empty() || run.summary;
            ReportFigures figures;
            if (wanted) {
                figures = reportFigures(inputs, run.common.standard, !run.report.empty());
                requireFigures(figures, run.common.standard);
            }
            // Starts without a result document, and gets one below unless the run is incremental.
            // The JSON writer and the report both take it from here, so it must be complete before
            // outputs.add is called.
            RunInfo info{shown(run.common.input.positions), std::nullopt};
            std::vector<OutputSet::Streamed> streamed;
            if (!run.incremental) {
                info.resultDocument = shown(run.output);
                // The writers hold references to this function's locals and parameters and may run
                // side by side, so they must only read what they share. The JSON writer fills a
                // JsonSources of its own for that reason.
                streamed.push_back({run.output, [&](const TextWriter& write) {
                                        writeResultDocument(write, results);
                                    }});
            }
            if (!run.json.empty())
                streamed.push_back({run.json, [&](const TextWriter& write) {
                                        JsonSources sources = jsonSources(inputs, results, figures);
                                        sources.run = info;
                                        sources.settings =
                                            settingsWithoutDocument(run.common.standard);
                                        writeResultJson(write, sources);
                                    }});
            // the result document and the JSON are written at the same time
            outputs.add(streamed);
            if (!wanted)
                return std::string();
            // Built after the streamed files, as one page held in memory, from the same figures as
            // the JSON.
            if (!run.report.empty()) {
                const RunFiles files{run.name,
                                     {{"Prices", shown(run.common.input.prices)},
                                      {"Positions", shown(run.common.input.positions)}},
                                     info.resultDocument};
                outputs.add(run.report,
                            reportPage({inputs, &results, figures}, files, run.common.standard));
            }
            if (!run.summary)
                return std::string();
            // everyModel is used when it has entries, otherwise the single standard set is wrapped
            // in a vector so that both cases take the same path. figures.standard must hold a
            // value in the second case.
            return standardSummary(inputs, figures.everyModel.empty()
                                               ? std::vector<StandardFigures>{*figures.standard}
                                               : figures.everyModel);
        }

    }

    // Everything that can fail comes before the commit: load, warn, compute, check, and make the
    // files. Any exception on the way is turned into a message and status 1 here, so none derived
    // from std::exception leaves the function.
    int runCsv(const CsvRun& run) {
        try {
            const CsvPortfolio portfolio = loadCsvPortfolio(run.common.input);
            const Inputs inputs = toInputs(portfolio);
            // Placed before compute so that --strict ends the run without doing the calculation.
            report(warnings(run.common.input, portfolio, inputs, run.common.standard), run.common);
            const Results results = compute(inputs);
            // A result that is not finite stops the run before an OutputSet even exists, so no
            // output is started.
            if (const std::optional<std::string> cause = nonFiniteCause(inputs, results)) {
                std::cerr << "quorvex-var: " << *cause << "; nothing was written\n";
                return 1;
            }
            // every option checked and every file made before any is written
            checkStandardOptions(inputs, run.common.standard);
            OutputSet outputs;
            // Both inputs are registered before addFigures adds the first output.
            outputs.protect(run.common.input.prices);
            outputs.protect(run.common.input.positions);
            const std::string summary = addFigures(outputs, run, inputs, results);
            outputs.commit();
            // Printed after the commit, so a summary never appears for a run whose files could not
            // be put in place. The text is empty when no summary was asked for.
            std::cout << summary << std::flush;
        } catch (const std::bad_alloc&) {
            std::cerr << "quorvex-var: out of memory while computing "
                      << shown(run.common.input.positions) << "\n";
            return 1;
        } catch (const std::exception& e) {
            std::cerr << "quorvex-var: " << e.what() << "\n";
            return 1;
        }
        return 0;
    }

    namespace {

        // a book's name as a file name: letters, digits, '.', '-' and '_' kept, others '_'
        std::string fileName(const std::string& book) {
            // "a/b c" becomes "a_b_c", so a name cannot add a folder to the path. A leading dot
            // gets an underscore in front, "..x" giving "_..x", and an empty name becomes "_".
            // Different names can end up equal, which runCsvBooks checks for. The cast is needed
            // because std::isalnum is undefined for negative char values.
            std::string name;
            for (const char c : book)
                name += (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' ||
                         c == '_')
                            ? c
                            : '_';
            return name.empty() || name.front() == '.' ? "_" + name : name;
        }

        // An empty name means that this kind of output was not asked for, which is no problem and
        // creates nothing.
        std::optional<std::string> folderProblem(const std::string& folder) {
            if (folder.empty())
                return std::nullopt;
            return createFolder(folder);
        }

        // One book between reading and computing. `json` stays empty when no JSON folder was
        // given, and the later steps test it for that. The position in the vector of books also
        // identifies the book's report page.
        struct Book {
            CsvPortfolio portfolio;
            std::string file; //!< the positions file, as shown
            std::string name; //!< its name in messages and on the index
            std::string result, json;
        };

    }

    // Works in three passes: read every book, prepare the report pages and folders, then compute
    // and write book by book. A problem with the prices, with clashing names or with a folder ends
    // the run with 1 before any book is computed. A positions file that cannot be read, or a book
    // that fails, is only counted.
    int runCsvBooks(const CsvBooksRun& run) {
        namespace fs = std::filesystem;
        const CsvOptions& in = run.common.input;
        std::vector<Book> books;
        std::size_t failures = 0;
        try {
            // the prices once, for every book
            const CsvPriceTable prices =
                readCsvPrices(readInput(in.prices), shown(in.prices), in.format);
            // Keyed by the cleaned file name rather than the book's name, because it is the files
            // that must not collide. The value says where the name was first used, for the
            // message.
            std::map<std::string, std::string> named; // file name to the book's origin
            for (const std::string& file : in.positionFiles) {
                std::vector<CsvPortfolio> got;
                // This inner handler keeps a bad positions file from ending the run: it is
                // reported and counted, its books are left out, and the next file is read. The
                // count alone makes the final status 1.
                try {
                    got = readCsvBooks(prices, readInput(file), shown(file), in.parameters,
                                       in.format);
                } catch (const std::exception& e) {
                    std::cerr << "quorvex-var: " << e.what() << "\n";
                    ++failures;
                    continue;
                }
                for (CsvPortfolio& portfolio : got) {
                    Book book;
                    book.file = shown(file);
                    // The book column wins. Without it the name comes from the file:
                    // books/equity.csv gives "equity", and standard input gives "stdin".
                    book.name =
                        portfolio.book.empty()
                            ? (file == "-" ? std::string("stdin") : fs::path(file).stem().string())
                            : portfolio.book;
                    const std::string stem = fileName(book.name);
                    const auto [at, added] =
                        named.emplace(stem, book.file + " (book " + book.name + ")");
                    // Books "A/B" and "A B" both become "A_B", and the second would replace the
                    // files of the first. The throw is outside the inner handler, so it stops the
                    // whole run while nothing has been computed yet.
                    if (!added)
                        throw std::runtime_error(book.file + ": the book " + book.name +
                                                 " would write the files of " + at->second +
                                                 ": give the books names of their own");
                    book.result = (fs::path(run.outputDir) / (stem + ".txt")).string();
                    if (!run.jsonDir.empty())
                        book.json = (fs::path(run.jsonDir) / (stem + ".json")).string();
                    // Moved only now, as the name above is still read from portfolio.book.
                    book.portfolio = std::move(portfolio);
                    books.push_back(std::move(book));
                }
            }
        } catch (const std::bad_alloc&) {
            std::cerr << "quorvex-var: out of memory while reading " << shown(in.prices) << "\n";
            return 1;
        } catch (const std::exception& e) {
            std::cerr << "quorvex-var: " << e.what() << "\n";
            return 1;
        }

        // Stays null without a report folder; every later use of the reports tests for that.
        std::unique_ptr<BatchReports> reports;
        if (!run.reportDir.empty()) {
            // Filled in the order of `books`, so that index k means the same book in page, render,
            // computed and failed below. Books may not be added, dropped or sorted after this
            // point.
            std::vector<BatchBook> pages;
            for (const Book& book : books)
                pages.push_back({book.file, book.result});
            reports = std::make_unique<BatchReports>(run.reportDir, run.common.standard, pages);
            // prepare() runs only when plan() found nothing wrong, and a problem from either ends
            // the run.
            std::optional<std::string> problem = reports->plan();
            if (!problem)
                problem = reports->prepare();
            if (problem) {
                std::cerr << "quorvex-var: " << *problem << "\n";
                return 1;
            }
        }
        // Done once for all books, ahead of the loop, so a folder that cannot be made is reported
        // once instead of once per book.
        for (const std::string* folder : {&run.outputDir, &run.jsonDir}) {
            if (const std::optional<std::string> problem = folderProblem(*folder)) {
                std::cerr << "quorvex-var: " << *problem << "\n";
                return 1;
            }
        }

        for (std::size_t k = 0; k < books.size(); ++k) {
            const Book& book = books[k];
            std::vector<std::string> reasons;
            // Each book has its own handler, so an exception costs that book alone. With --strict
            // a warning likewise fails only the book it belongs to.
            try {
                const Inputs inputs = toInputs(book.portfolio);
                report(warnings(in, book.portfolio, inputs, run.common.standard), run.common);
                const Results results = compute(inputs);
                if (const std::optional<std::string> cause = nonFiniteCause(inputs, results))
                    throw std::runtime_error(*cause + "; nothing was written");
                // One set of figures serves the JSON and the report page; a book that needs
                // neither gets an empty set.
                const bool figuresWanted = !book.json.empty() || reports;
                const ReportFigures figures =
                    figuresWanted ? reportFigures(inputs, run.common.standard, reports != nullptr)
                                  : ReportFigures();
                checkStandardOptions(inputs, run.common.standard);
                OutputSet outputs;
                outputs.protect(in.prices);
                // Covers the files of all books, not just the one being written.
                for (const std::string& file : in.positionFiles)
                    outputs.protect(file);
                // The JSON cannot do without the standard figures, nor without the backtest when a
                // window was given, so a missing one fails the book with its stated reason before
                // any output is added. A run with reports but no JSON passes this point without
                // them.
                if (!book.json.empty()) {
                    if (!figures.standard)
                        throw std::runtime_error(figures.standardReason);
                    if (run.common.standard.backtestWindow && !figures.backtest)
                        throw std::runtime_error(figures.backtestReason);
                }
                // the files go to their temporary names as they are made
                outputs.add(book.result,
                            [&](const TextWriter& write) { writeResultDocument(write, results); });
                if (!book.json.empty()) {
                    outputs.add(book.json, [&](const TextWriter& write) {
                        JsonSources sources = jsonSources(inputs, results, figures);
                        sources.run = RunInfo{book.file, book.result};
                        sources.settings = settingsWithoutDocument(run.common.standard);
                        writeResultJson(write, sources);
                    });
                }
                // The page joins the same OutputSet as the result and the JSON, so a single commit
                // covers all of the book's files.
                if (reports)
                    outputs.add(reports->page(k),
                                reports->render(k, {inputs, &results, figures}, book.name));
                outputs.commit();
                // Comes after the commit, so a book whose files could not be put in place goes to
                // failed() and not here.
                if (reports)
                    reports->computed(k, {inputs, &results, figures}, book.name);
            } catch (const std::bad_alloc&) {
                reasons.push_back("out of memory");
            } catch (const std::exception& e) {
                reasons.push_back(e.what());
            }
            // Filled by the handlers above, so it is empty exactly when the book went through. The
            // failure is also passed to the reports, under the same index.
            if (!reasons.empty()) {
                ++failures;
                std::cerr << "quorvex-var: " << book.file << ": book " << book.name << ": "
                          << reasons.front() << "\n";
                if (reports)
                    reports->failed(k, reasons);
            }
        }
        // Written last, when each book has been handed over as computed or failed. An index that
        // cannot be written counts as a failure too, even if every book succeeded.
        if (reports) {
            if (const std::optional<std::string> index = reports->writeIndex()) {
                std::cerr << "quorvex-var: " << *index << "\n";
                ++failures;
            }
        }
        // The count adds up unread positions files, failed books and a failed index; one of them
        // is enough for status 1.
        return failures == 0 ? 0 : 1;
    }

}
