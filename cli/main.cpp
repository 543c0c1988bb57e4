// quorvex-var: computes the parametric VaR of one input document, or of a
// batch of them.

#include "arguments.hpp"
#include "batch.hpp"
#include "csvcommand.hpp"
#include "figures.hpp"
#include "rates.hpp"
#include "single.hpp"
#include "standardoptions.hpp"
#include "summary.hpp"
#include "warnings.hpp"
#include <files/files.hpp>

#include <report/reportbatch.hpp>
#include <report/reportrun.hpp>

#include <facade/VaR.hpp>

#include <CLI/CLI.hpp>

#include <cstdio>
#include <cwchar>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#ifndef QUORVEX_VERSION
#define QUORVEX_VERSION "unknown"
#endif

namespace {

    struct Options {
        std::string output = quorvex::CVaR::fixedResultPath();
        bool quiet = false;
        bool strict = false;
        bool traceWanted = false;
        std::string trace;
        bool incremental = false;
        std::string json;
        std::string report;
        std::string name;
        std::string outputDir;
        std::string traceDir;
        std::string reportDir;
        unsigned jobs = 0;
        std::vector<std::string> documents;
        quorvex::cli::StandardArgs standard;
        bool summary = false;
        std::string jsonDir;
        std::string fx = "none";
        std::string fxPrices;
        std::shared_ptr<const quorvex::FxSeries> fxSeries; //!< read from fxPrices
    };

    //! the help text with our own usage lines
    class Help : public CLI::Formatter {
      public:
        explicit Help(std::string usage) : usage_(std::move(usage)) {}
        std::string make_usage(const CLI::App*, std::string) const override { return usage_; }

      private:
        std::string usage_;
    };

    int usageError(const std::string& message) {
        std::cerr << "quorvex-var: " << message << "\n"
                  << "Try 'quorvex-var --help'.\n";
        return 2;
    }

    std::string valueNeeded(const std::string& option) {
        if (option == "--output" || option == "-o" || option == "--json" || option == "--report" ||
            option == "--trace" || option == "--prices" || option == "--positions")
            return option + " needs a file name";
        if (option == "--currency")
            return option + " needs a currency code";
        if (option == "--name")
            return option + " needs the book's name";
        if (option == "--confidence")
            return option + " needs a percent above 0 and below 100 (99 for 99 %)";
        if (option == "--horizon")
            return option + " needs a positive number of observation intervals";
        if (option == "--output-dir" || option == "--trace-dir" || option == "--json-dir" ||
            option == "--report-dir")
            return option + " needs a folder name";
        if (option == "--model")
            return option + " needs a model: parametric, historical, cornish-fisher or all";
        if (option == "--ewma")
            return option + " needs a decay between 0 and 1";
        if (option == "--returns")
            return option + " needs log or arithmetic";
        if (option == "--quantile")
            return option + " needs lower or interpolated";
        if (option == "--es-tail")
            return option + " needs whole or fractional";
        if (option == "--covariance")
            return option + " needs sample or shrinkage";
        if (option == "--fx")
            return option + " needs a method: spot, series or none";
        if (option == "--fx-prices")
            return option + " needs a file name";
        if (option == "--delimiter")
            return option + " needs one character, or tab; e.g. --delimiter ';'";
        if (option == "--missing")
            return option + " needs error, drop or ffill";
        return option + " needs a positive whole number";
    }

    bool sameFile(const std::string& a, const std::string& b) {
        return quorvex::cli::outputIdentity(a) == quorvex::cli::outputIdentity(b);
    }

    //! the options of the standard figures and of each batch document's JSON
    void addModelOptions(CLI::App& app, Options& o) {
        app.add_option("--json-dir", o.jsonDir,
                       "batch: also write each document's figures as JSON to DIR/NAME.json;\n"
                       "e.g. --json-dir json/")
            ->type_name("DIR");
        quorvex::cli::addStandardOptions(app, o.standard);
        app.add_option("--fx", o.fx,
                       "convert the positions' values into the reporting currency for the\n"
                       "standard figures: spot, at the document's exchange rates (their risk\n"
                       "is not measured), or none (default); e.g. --fx spot")
            ->type_name("METHOD");
        app.add_option("--fx-prices", o.fxPrices,
                       "convert along a CSV of exchange rates by date, header Date,EUR,...\n"
                       "(each cell the reporting-currency price of one unit), measuring their\n"
                       "risk; e.g. --fx-prices fx.csv")
            ->type_name("FILE");
    }

    // The options of the standard figures: known model, decay, window.
    std::string checkModelOptions(const CLI::App& app, const Options& o) {
        const std::string standard = quorvex::cli::checkStandardOptions(app, o.standard);
        if (!standard.empty())
            return standard;
        if (o.fx != "none" && o.fx != "spot" && o.fx != "series")
            return "--fx must be spot, series or none, not '" + o.fx + "'";
        if (app.count("--fx-prices") > 0 && o.fx == "spot")
            return "--fx spot takes the document's exchange rates; --fx-prices gives a series: "
                   "choose one";
        if (o.fx == "series" && app.count("--fx-prices") == 0)
            return "--fx series needs the rates: give --fx-prices FILE";
        if (app.count("--json-dir") > 0 && app.count("--output-dir") == 0)
            return "--json-dir is for batches: give --output-dir too";
        return std::string();
    }

    quorvex::StandardOptions standardOptions(const CLI::App& app, const Options& o) {
        quorvex::StandardOptions options = quorvex::cli::standardOptions(app, o.standard);
        if (o.fxSeries) {
            options.fx = quorvex::FxMethod::series;
            options.fxSeries = o.fxSeries;
        } else if (o.fx == "spot") {
            options.fx = quorvex::FxMethod::spot;
        }
        return options;
    }

    // whether to print the summary: asked for, or on a terminal, and never beside an output
    bool summaryWanted(const Options& o, std::initializer_list<const std::string*> outputs) {
        if (o.quiet || (o.traceWanted && (o.trace.empty() || o.trace == "-")))
            return false;
        for (const std::string* file : outputs)
            if (*file == "-" && !(file == &o.output && o.incremental))
                return false;
        return o.summary || quorvex::cli::standardOutputIsTerminal();
    }

    // --summary where standard output carries an output or the trace
    std::string summaryClash(const Options& o, std::initializer_list<const std::string*> outputs) {
        if (!o.summary)
            return std::string();
        if (o.traceWanted && (o.trace.empty() || o.trace == "-"))
            return "--summary and --trace cannot share standard output";
        for (const std::string* file : outputs)
            if (*file == "-" && !(file == &o.output && o.incremental))
                return "--summary cannot share standard output with the output written there";
        return std::string();
    }

    // The options after parsing: what cannot go together, and what is missing.
    std::string checkOptions(const CLI::App& app, const Options& o) {
        const bool batch = app.count("--output-dir") > 0;
        if (app.count("--output") > 0 && o.output.empty())
            return "--output needs a file name";
        if (o.documents.empty())
            return "no document given";
        for (const char* name : {"--json", "--report", "--name", "--output-dir", "--trace-dir",
                                 "--json-dir", "--report-dir"}) {
            const CLI::Option* option = app.get_option(name);
            if (option->count() > 0 && option->as<std::string>().empty())
                return valueNeeded(name);
        }
        const std::string model = checkModelOptions(app, o);
        if (!model.empty())
            return model;
        if (batch && o.summary)
            return "--summary is for one document, not a batch";
        if (!batch) {
            const std::string summary = summaryClash(o, {&o.output, &o.json, &o.report});
            if (!summary.empty())
                return summary;
            if (o.documents.size() > 1)
                return "only one document can be given";
            if (app.count("--trace-dir") > 0)
                return "--trace-dir is for batches: give --output-dir too";
            if (app.count("--jobs") > 0)
                return "--jobs is for batches: give --output-dir too";
            if (!o.incremental && quorvex::cli::overwritesInput(o.output, o.documents.front()))
                return "'" + quorvex::cli::shown(o.output) + "' is the input document";
            if (app.count("--report-dir") > 0)
                return "--report-dir is for batches: give --output-dir too";
            for (const std::string* file : {&o.json, &o.report, &o.trace}) {
                if (file->empty())
                    continue;
                if (!o.incremental && sameFile(*file, o.output))
                    return "'" + quorvex::cli::shown(*file) + "' is already the result document";
                if (quorvex::cli::overwritesInput(*file, o.documents.front()))
                    return "'" + quorvex::cli::shown(*file) + "' is the input document";
            }
            if (!o.json.empty() && !o.report.empty() && sameFile(o.json, o.report))
                return "--json and --report name the same file";
            for (const std::string* file : {&o.json, &o.report})
                if (!file->empty() && !o.trace.empty() && sameFile(*file, o.trace))
                    return "'" + o.trace + "' is already an output of the run";
            return std::string();
        }
        if (app.count("--output") > 0)
            return "--output names one result document; a batch writes to --output-dir";
        if (o.traceWanted)
            return "--trace is for one document; a batch writes traces to --trace-dir";
        if (o.incremental)
            return "--incremental writes no result document; it cannot go with --output-dir";
        if (!o.json.empty() || !o.report.empty())
            return std::string(o.json.empty() ? "--report" : "--json") +
                   " takes a single document, not a batch";
        if (app.count("--name") > 0)
            return "--name names one book; a batch's reports take each document's portfolio name";
        return std::string();
    }

    int runSingle(const Options& o, const quorvex::StandardOptions& standard) {
        quorvex::cli::SingleRun run;
        run.document = o.documents.front();
        run.output = o.output;
        run.json = o.json;
        run.report = o.report;
        run.name = o.name;
        // "--trace": standard output; "--trace FILE": that file
        run.trace = !o.traceWanted ? std::string() : o.trace.empty() ? std::string("-") : o.trace;
        run.incremental = o.incremental;
        run.warnings = !o.quiet;
        run.strict = o.strict;
        run.standard = standard;
        run.summary = summaryWanted(o, {&o.output, &o.json, &o.report});
        return quorvex::cli::runSingle(run);
    }

    // an output of a CSV run that would replace one of its files or another output
    std::string csvOutputClash(const Options& o, const quorvex::cli::CsvOptions& csv) {
        for (const std::string* file : {&o.output, &o.json, &o.report}) {
            if (file->empty() || (file == &o.output && o.incremental))
                continue;
            for (const std::string* input : {&csv.prices, &csv.positions})
                if (quorvex::cli::overwritesInput(*file, *input))
                    return "'" + quorvex::cli::shown(*file) + "' is an input file";
        }
        for (const std::string* file : {&o.json, &o.report})
            if (!file->empty() && !o.incremental && sameFile(*file, o.output))
                return "'" + quorvex::cli::shown(*file) + "' is already the result document";
        if (!o.json.empty() && !o.report.empty() && sameFile(o.json, o.report))
            return "--json and --report name the same file";
        return std::string();
    }

    // CSV input, many books: one price file, written as a batch of documents is
    int runCsvBooks(const CLI::App& app, const Options& o, const quorvex::cli::CsvOptions& csv) {
        for (const char* name : {"--output", "--json", "--report", "--trace-dir", "--jobs"})
            if (app.count(name) > 0)
                return usageError(std::string(name) + " is for one book; books write to " +
                                  "--output-dir, --json-dir and --report-dir");
        if (o.incremental)
            return usageError("--incremental writes no result document; it cannot go with "
                              "--output-dir");
        for (const std::string* folder : {&o.outputDir, &o.jsonDir, &o.reportDir})
            for (const std::string* input : {&csv.prices})
                if (!folder->empty() && quorvex::cli::overwritesInput(*folder, *input))
                    return usageError("'" + quorvex::cli::shown(*folder) + "' is an input file");
        quorvex::cli::CsvBooksRun run{
            csv, o.outputDir, o.jsonDir, o.reportDir, o.quiet, o.strict, standardOptions(app, o)};
        return quorvex::cli::runCsvBooks(run);
    }

    // CSV input: one portfolio, no document
    int runCsv(const CLI::App& app, const Options& o, const quorvex::cli::CsvOptions& csv) {
        if (o.traceWanted)
            return usageError("--trace follows the reading of a document; CSV input has none");
        // "--positions a.csv book.xml" reads on into the positions files
        const auto document = [](const std::string& file) {
            return file.size() > 4 && file.compare(file.size() - 4, 4, ".xml") == 0;
        };
        if (!o.documents.empty() ||
            std::any_of(csv.positionFiles.begin(), csv.positionFiles.end(), document))
            return usageError("a document and --prices cannot go together");
        if (o.fx == "spot")
            return usageError("--fx spot takes a document's exchange rates; CSV input has none: "
                              "give --fx-prices FILE");
        if (app.count("--output-dir") > 0) {
            const std::string model = checkModelOptions(app, o);
            if (!model.empty())
                return usageError(model);
            return runCsvBooks(app, o, csv);
        }
        if (csv.positionFiles.size() > 1)
            return usageError("several --positions files are several books: give --output-dir");
        for (const char* name : {"--trace-dir", "--report-dir", "--json-dir", "--jobs"})
            if (app.count(name) > 0)
                return usageError(std::string(name) + " is for batches: give --output-dir too");
        const std::string clash = csvOutputClash(o, csv);
        if (!clash.empty())
            return usageError(clash);
        const std::string model = checkModelOptions(app, o);
        if (!model.empty())
            return usageError(model);
        const std::string summary = summaryClash(o, {&o.output, &o.json, &o.report});
        if (!summary.empty())
            return usageError(summary);
        quorvex::cli::CsvRun run{csv,      o.output, o.incremental,
                                 o.quiet,  o.strict, o.json,
                                 o.report, o.name,   standardOptions(app, o)};
        run.summary = summaryWanted(o, {&o.output, &o.json, &o.report});
        return quorvex::cli::runCsv(run);
    }

}

int main(int argc, char** argv) {
    quorvex::cli::Arguments arguments(argc, argv);
    argc = arguments.count();
    argv = arguments.values();
    quorvex::cli::installSignalCleanup();
    if (argc > 1 && std::string(argv[1]) == "convert")
        return quorvex::cli::convertCommand(argc - 1, argv + 1);
    if (argc > 1 && std::string(argv[1]) == "rates")
        return quorvex::cli::ratesCommand(argc - 1, argv + 1);
    Options o;
    quorvex::cli::CsvOptions csv;
    const std::string fixed = quorvex::CVaR::fixedResultPath();

    CLI::App app("", "quorvex-var");
    app.formatter(std::make_shared<Help>(
        "usage: quorvex-var [OPTIONS] DOCUMENT\n"
        "       quorvex-var [-o FILE] [-q] [--strict] [--trace [FILE]] [--incremental]\n"
        "                   [--json FILE] [--report FILE] DOCUMENT\n"
        "       quorvex-var --output-dir DIR [-q] [--strict] [--trace-dir DIR] [-j N] DOCUMENT...\n"
        "       quorvex-var --prices FILE --positions FILE [--confidence PERCENT]\n"
        "                   [--horizon N] [--currency CODE] [-o FILE] [-q] [--strict]\n"
        "                   [--delimiter CHAR] [--decimal-comma] [--missing error|drop|ffill]\n"
        "                   [--json FILE] [--report FILE] [--name TEXT]\n"
        "       quorvex-var convert --prices FILE --positions FILE [...] -o DOCUMENT\n"
        "       quorvex-var rates --as-of DATE --curve FILE --bonds FILE --nodes LIST [...]\n"
        "\n"
        "Computes the parametric Value-at-Risk of the portfolio in DOCUMENT and\n"
        "writes the result document to FILE (default: " +
        fixed +
        "); in a batch,\n"
        "computes every DOCUMENT and writes one result document for each. With\n"
        "--prices and --positions, computes the portfolio of two CSV files; convert\n"
        "writes the equivalent DOCUMENT.\n"));
    app.set_help_flag("-h,--help", "show this text; e.g. quorvex-var --help");
    app.set_version_flag("--version", std::string("quorvex-var ") + QUORVEX_VERSION,
                         "show the version; e.g. quorvex-var --version");
    // unknown options are collected and named in our own message below
    app.allow_extras();

    app.add_option("-o,--output", o.output, "where the result document goes; e.g. -o VaR.txt")
        ->type_name("FILE");
    app.add_flag("-q,--quiet", o.quiet, "print no input warnings and no summary; e.g. -q");
    app.add_flag("--summary", o.summary,
                 "print a summary of the standard figures on standard output (the default\n"
                 "when it is a terminal that carries no output or trace); e.g. --summary");
    app.add_flag("--strict", o.strict, "fail on any input warning, writing nothing; e.g. --strict");
    app.add_option("--trace", o.trace,
                   "print the readers' trace on standard output, or write it to FILE\n"
                   "(default: no trace); e.g. --trace, --trace portfolio.trace")
        ->expected(0, 1)
        ->type_name("[FILE]");
    app.add_flag("--incremental", o.incremental,
                 "compute only, write no result document; e.g. --incremental");
    app.add_option("--json", o.json,
                   "also write the figures of the run as JSON to FILE; e.g. --json VaR.json")
        ->type_name("FILE");
    app.add_option("--report", o.report,
                   "also write an HTML report with charts to FILE; e.g. --report report.html")
        ->type_name("FILE");
    app.add_option("--name", o.name,
                   "the book's name on the report (default: the document's portfolio\n"
                   "name; CSV input has none); e.g. --name \"Equity book\"")
        ->type_name("TEXT");
    app.add_option("--output-dir", o.outputDir,
                   "batch: compute every DOCUMENT, writing DIR/NAME.txt for NAME.xml;\n"
                   "e.g. --output-dir results/")
        ->type_name("DIR");
    app.add_option("--trace-dir", o.traceDir,
                   "batch: write each document's trace to DIR/NAME.trace (default: no\n"
                   "trace); e.g. --trace-dir traces/")
        ->type_name("DIR");
    app.add_option("--report-dir", o.reportDir,
                   "batch: write DIR/NAME.html for each document and DIR/index.html;\n"
                   "e.g. --report-dir reports/")
        ->type_name("DIR");
    addModelOptions(app, o);
    app.add_option("-j,--jobs", o.jobs,
                   "batch: documents computed at once (default: one per core); e.g. -j 4")
        ->type_name("N")
        ->check(quorvex::cli::wholeNumber());
    app.add_option("DOCUMENT", o.documents,
                   "the input document (in a batch: documents); e.g. portfolio.xml")
        ->type_name("");

    quorvex::cli::addCsvOptions(app, csv);

    app.footer("Examples:\n"
               "  quorvex-var --output VaR.txt --json VaR.json examples/worked/portfolio.xml\n"
               "  quorvex-var --trace --report report.html examples/worked/portfolio.xml\n"
               "  quorvex-var --json VaR.json --model historical --backtest 250 book.xml\n"
               "  quorvex-var --output-dir results/ book1.xml book2.xml book3.xml\n"
               "  quorvex-var --prices prices.csv --positions positions.csv --confidence 95\n"
               "  quorvex-var convert --prices prices.csv --positions positions.csv -o book.xml\n"
               "\n"
               "Conventions of the standard figures (docs/measures.md has every formula):\n"
               "  returns are log returns ln(P_t / P_t-1) unless --returns arithmetic;\n"
               "  the mean is zero unless --mean;\n"
               "  the covariance is the sample one, centred, over N - 1 returns;\n"
               "  historical VaR is the k-th largest loss, k = max(1, ceil(N (1 - p)));\n"
               "  T intervals scale the one-interval figures by sqrt(T);\n"
               "  the ES is the normal one for parametric, the mean of the k largest\n"
               "  losses for historical (--es-tail), the modified ES for cornish-fisher.\n"
               "\n"
               "Standard output carries the readers' trace when --trace asks for it; the\n"
               "tool's own messages go to standard error.\n"
               "Exit status: 0 success, 1 the calculation failed (in a batch: any of them),\n"
               "2 usage error.");

    for (CLI::Option* option : app.get_options())
        if (option->get_type_size() > 0)
            option->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    // every positions file given is a book of its own
    app.get_option("--positions")->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);

    // "--output=" with nothing after it would take the next word as its value
    for (int i = 1; i < argc && std::string(argv[i]) != "--"; ++i) {
        const std::string arg = argv[i];
        if (arg.size() > 3 && arg.compare(0, 2, "--") == 0 && arg.back() == '=') {
            const CLI::Option* option = app.get_option_no_throw(arg.substr(0, arg.size() - 1));
            if (option && option->get_type_size() > 0)
                return usageError(valueNeeded(arg.substr(0, arg.size() - 1)));
        }
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        return quorvex::cli::showOnStandardOutput(app.help());
    } catch (const CLI::CallForVersion& e) {
        return quorvex::cli::showOnStandardOutput(std::string(e.what()) + "\n");
    } catch (const CLI::ParseError& e) {
        // CLI11 names the option before a colon; say what it needs in our words
        const std::string message = e.what();
        const std::string unconverted = "Could not convert: ";
        const std::string option =
            message.compare(0, unconverted.size(), unconverted) == 0
                ? message.substr(unconverted.size(),
                                 message.find(' ', unconverted.size()) - unconverted.size())
                : message.substr(0, message.find(':'));
        const CLI::Option* known = app.get_option_no_throw(option);
        if (known && known->get_type_size() > 0)
            return usageError(valueNeeded(known->get_name()));
        return usageError(message);
    }

    bool endOfOptions = false;
    for (const std::string& extra : app.remaining()) {
        // CLI11 hands on the "--" that ended the options
        if (extra == "--" && !endOfOptions) {
            endOfOptions = true;
            continue;
        }
        return usageError("unknown option " + extra);
    }
    if (app.count("--jobs") > 0 && o.jobs == 0)
        return usageError(valueNeeded("--jobs"));
    o.traceWanted = app.count("--trace") > 0;
    // "--trace portfolio.xml": the word after --trace is the document when no other is given
    if (o.traceWanted && o.documents.empty() && !o.trace.empty())
        o.documents.push_back(std::exchange(o.trace, std::string()));

    const std::string csvProblem = quorvex::cli::checkCsvOptions(app, csv);
    if (!csvProblem.empty())
        return usageError(csvProblem);
    if (app.count("--fx-prices") > 0) {
        if (o.fxPrices.empty())
            return usageError(valueNeeded("--fx-prices"));
        try {
            o.fxSeries = quorvex::cli::loadFxSeries(o.fxPrices, csv.format);
        } catch (const std::exception& e) {
            std::cerr << "quorvex-var: " << e.what() << "\n";
            return 1;
        }
    }
    if (quorvex::cli::csvInput(app))
        return runCsv(app, o, csv);

    const std::string problem = checkOptions(app, o);
    if (!problem.empty())
        return usageError(problem);

    const quorvex::StandardOptions standard = standardOptions(app, o);
    if (app.count("--output-dir") == 0)
        return runSingle(o, standard);

    std::vector<quorvex::cli::BatchJob> jobs;
    const std::string plan =
        quorvex::cli::planBatch(o.documents, o.outputDir, o.traceDir, jobs, o.jsonDir);
    if (!plan.empty())
        return usageError(plan);
    unsigned threads = o.jobs;
    if (threads == 0)
        threads = std::max(1u, std::thread::hardware_concurrency());
    using quorvex::cli::BatchWarnings;
    const BatchWarnings warnings = o.strict  ? BatchWarnings::strict
                                   : o.quiet ? BatchWarnings::quiet
                                             : BatchWarnings::print;
    if (o.reportDir.empty())
        return quorvex::cli::runBatch(jobs, threads, standard, nullptr, warnings);
    std::vector<quorvex::cli::BatchBook> books;
    for (const quorvex::cli::BatchJob& job : jobs)
        books.push_back({job.document, job.result});
    quorvex::cli::BatchReports reports(o.reportDir, standard, books);
    const std::string reportPlan = reports.plan();
    if (!reportPlan.empty())
        return usageError(reportPlan);
    const std::string folder = reports.prepare();
    if (!folder.empty()) {
        std::cerr << "quorvex-var: " << folder << "\n";
        return 1;
    }
    return quorvex::cli::runBatch(jobs, threads, standard, &reports, warnings);
}
