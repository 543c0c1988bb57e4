/*
 * Turns parsed options into one of four runs: a single document, a batch of documents, one CSV
 * portfolio or many CSV books. runTool() first settles what they share, namely the thread count,
 * the CSV format and a series of exchange rates, and keeps it in the options. The chosen path then
 * checks its option combinations before it fills a run structure and hands that over. Order
 * matters: the series has to be loaded before standardOptions() looks for it, and the checks
 * guarantee what later code takes for granted, such as a first document.
 */
#include "dispatch.hpp"
#include "batch.hpp"
#include "optionchecks.hpp"
#include "single.hpp"
#include "usage.hpp"

#include <calculator/pool.hpp>
#include <report/reportbatch.hpp>

#include <algorithm>
#include <exception>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace quorvex::cli {

    namespace {

        StandardOptions standardOptions(const CLI::App& app, const ToolOptions& o) {
            StandardOptions options = quorvex::cli::standardOptions(app, o.standard);
            // A loaded series decides the method whatever o.fx says, so --fx-prices alone is
            // enough. When neither branch applies, as with --fx none, options.fx stays as the
            // outer standardOptions() set it.
            if (o.fxSeries) {
                options.fx = FxMethod::series;
                options.fxSeries = o.fxSeries;
            } else if (o.fx == "spot") {
                options.fx = FxMethod::spot;
            }
            return options;
        }

        int singleDocument(const ToolOptions& o, const StandardOptions& standard) {
            SingleRun run;
            // front() needs a document; checkDocumentOptions() has already refused an empty list
            // and, without --output-dir, a list of two or more.
            run.document = o.documents.front();
            run.output = o.output;
            run.json = o.json;
            run.report = o.report;
            run.name = o.name;
            // "--trace": standard output; "--trace FILE": that file
            run.trace = !o.traceWanted    ? std::string()
                        : o.trace.empty() ? std::string("-")
                                          : o.trace;
            run.incremental = o.incremental;
            run.warnings = !o.quiet;
            run.strict = o.strict;
            run.standard = standard;
            // These must be the addresses of o's own members: summaryWanted() recognises the
            // result document by its address, not its text.
            run.summary = summaryWanted(o, {&o.output, &o.json, &o.report});
            return runSingle(run);
        }

        int documentBatch(const ToolOptions& o, const StandardOptions& standard) {
            const BatchPlan plan = planBatch(o.documents, {o.outputDir, o.traceDir, o.jsonDir});
            if (!plan)
                return reportUsage(*plan.error);
            BatchRun run;
            run.threads = o.jobs;
            run.standard = standard;
            // Strict wins over quiet: with -q --strict the batch runs as strict.
            run.warnings = o.strict  ? BatchWarnings::strict
                           : o.quiet ? BatchWarnings::quiet
                                     : BatchWarnings::print;
            if (o.reportDir.empty())
                return runBatch(plan.jobs, run);
            std::vector<BatchBook> books;
            for (const BatchJob& job : plan.jobs)
                books.push_back({job.document, job.result});
            // Lives in this scope until runBatch() returns, because run holds only a pointer to
            // it. A clash from plan() is a usage error, while a problem from prepare() gives
            // status 1.
            BatchReports reports(o.reportDir, standard, books);
            if (const std::optional<std::string> clash = reports.plan())
                return reportUsage(UsageError{*clash});
            if (const std::optional<std::string> folder = reports.prepare()) {
                std::cerr << "quorvex-var: " << *folder << "\n";
                return 1;
            }
            run.reports = &reports;
            return runBatch(plan.jobs, run);
        }

        //! CSV input: one portfolio, or one price file and many books written as a batch is
        int csvRun(const CLI::App& app, const ToolOptions& o) {
            if (const UsageCheck problem = checkCsvRunOptions(app, o))
                return reportUsage(*problem);
            const CsvCommon common{o.csv, o.quiet, o.strict, standardOptions(app, o)};
            // Same test as in checkCsvRunOptions(), so the run started here is the one whose rules
            // were checked.
            if (app.count("--output-dir") > 0) {
                CsvBooksRun run;
                run.common = common;
                run.outputDir = o.outputDir;
                run.jsonDir = o.jsonDir;
                run.reportDir = o.reportDir;
                return runCsvBooks(run);
            }
            CsvRun run;
            run.common = common;
            run.output = o.output;
            run.incremental = o.incremental;
            run.json = o.json;
            run.report = o.report;
            run.name = o.name;
            run.summary = summaryWanted(o, {&o.output, &o.json, &o.report});
            return runCsv(run);
        }

    }

    int runTool(const CLI::App& app, ToolOptions& o) {
        // the threads of the computation: --jobs, else QUORVEX_JOBS, else the cores
        if (o.jobs == 0) {
            try {
                o.jobs = static_cast<unsigned>(threadsFromEnvironment());
            } catch (const std::exception& e) {
                return reportUsage(UsageError{e.what()});
            }
        }
        // Still 0 when the environment gave no count. hardware_concurrency() may itself return 0
        // when the cores are unknown, hence the floor of 1.
        if (o.jobs == 0)
            o.jobs = std::max(1u, std::thread::hardware_concurrency());
        setThreadCount(o.jobs);
        if (const UsageCheck csv = checkCsvOptions(app, o.csv))
            return reportUsage(*csv);
        if (app.count("--fx-prices") > 0) {
            if (o.fxPrices.empty())
                return reportUsage(UsageError{valueNeeded("--fx-prices")});
            try {
                // A series that cannot be loaded gives status 1, not a usage error.
                o.fxSeries = loadFxSeries(o.fxPrices, o.csv.format);
            } catch (const std::exception& e) {
                std::cerr << "quorvex-var: " << e.what() << "\n";
                return 1;
            }
        }
        if (csvInput(app))
            return csvRun(app, o);

        if (const UsageCheck problem = checkDocumentOptions(app, o))
            return reportUsage(*problem);
        const StandardOptions standard = standardOptions(app, o);
        return app.count("--output-dir") == 0 ? singleDocument(o, standard)
                                              : documentBatch(o, standard);
    }

}
