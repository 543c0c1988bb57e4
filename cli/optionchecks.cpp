/*
 * Decides whether the options of a run fit together, and whether a summary may be printed.
 * checkDocumentOptions() and checkCsvRunOptions() are the entry points for the two kinds of input;
 * each refuses what its kind cannot have, then applies the rules for one book or for many,
 * depending on --output-dir. Both paths include checkModelOptions() for the standard figures. A
 * check returns the first problem it meets, or nullopt, so the order of the tests decides which
 * message the user sees. Outputs are passed as pointers to the option members, since some rules
 * depend on which output it is.
 */
#include "optionchecks.hpp"
#include "summary.hpp"

#include <files/files.hpp>

#include <algorithm>

namespace quorvex::cli {

    namespace {

        // Compares what outputIdentity() makes of the two names rather than the text typed.
        bool sameFile(const std::string& a, const std::string& b) {
            return outputIdentity(a) == outputIdentity(b);
        }

        //! an output on standard output that the summary would share it with
        bool onStandardOutput(const ToolOptions& o,
                              std::initializer_list<const std::string*> outputs) {
            // The result document is told by its address. Under --incremental it is not written,
            // so -o - then leaves standard output free.
            for (const std::string* file : outputs)
                if (*file == "-" && !(file == &o.output && o.incremental))
                    return true;
            return false;
        }

        // A bare --trace leaves o.trace empty, so traceWanted is needed to tell it from no trace.
        bool traceOnStandardOutput(const ToolOptions& o) {
            return o.traceWanted && (o.trace.empty() || o.trace == "-");
        }

        //! --summary where standard output carries an output or the trace
        UsageCheck summaryClash(const ToolOptions& o,
                                std::initializer_list<const std::string*> outputs) {
            // Only an explicit --summary can clash; the automatic one is silently dropped by
            // summaryWanted() instead.
            if (!o.summary)
                return std::nullopt;
            if (traceOnStandardOutput(o))
                return UsageError{"--summary and --trace cannot share standard output"};
            if (onStandardOutput(o, outputs))
                return UsageError{
                    "--summary cannot share standard output with the output written there"};
            return std::nullopt;
        }

        UsageError refused(const std::string& file, const char* because) {
            return UsageError{"'" + shown(file) + "' " + because};
        }

        //! one document: what cannot go with it, and which outputs would clash
        UsageCheck checkSingleDocument(const CLI::App& app, const ToolOptions& o) {
            if (UsageCheck summary = summaryClash(o, {&o.output, &o.json, &o.report}))
                return summary;
            if (o.documents.size() > 1)
                return UsageError{"only one document can be given"};
            // --json-dir needs no test here: checkModelOptions() has already refused it without
            // --output-dir.
            if (app.count("--trace-dir") > 0)
                return UsageError{"--trace-dir is for batches: give --output-dir too"};
            const std::string& document = o.documents.front();
            // With --incremental no result document is written, so its path does not matter and
            // the test is skipped.
            if (!o.incremental && overwritesInput(o.output, document))
                return refused(o.output, "is the input document");
            if (app.count("--report-dir") > 0)
                return UsageError{"--report-dir is for batches: give --output-dir too"};
            // Compares the JSON, report and trace files with the result document and the input.
            // Together with the two tests after the loop this covers the six pairs that four named
            // outputs can form. An empty name means that the output was not asked for, or that the
            // trace goes to standard output.
            for (const std::string* file : {&o.json, &o.report, &o.trace}) {
                if (file->empty())
                    continue;
                if (!o.incremental && sameFile(*file, o.output))
                    return refused(*file, "is already the result document");
                if (overwritesInput(*file, document))
                    return refused(*file, "is the input document");
            }
            if (!o.json.empty() && !o.report.empty() && sameFile(o.json, o.report))
                return UsageError{"--json and --report name the same file"};
            for (const std::string* file : {&o.json, &o.report})
                if (!file->empty() && !o.trace.empty() && sameFile(*file, o.trace))
                    return UsageError{"'" + o.trace + "' is already an output of the run"};
            return std::nullopt;
        }

        //! a batch of documents: the options of one document's outputs do not apply
        UsageCheck checkDocumentBatch(const CLI::App& app, const ToolOptions& o) {
            // Counts the option instead of looking at o.output, because --output has a default
            // file and a filled member would not show that it was given.
            if (app.count("--output") > 0)
                return UsageError{
                    "--output names one result document; a batch writes to --output-dir"};
            if (o.traceWanted)
                return UsageError{
                    "--trace is for one document; a batch writes traces to --trace-dir"};
            if (o.incremental)
                return UsageError{
                    "--incremental writes no result document; it cannot go with --output-dir"};
            // When both are given the message names --json.
            if (!o.json.empty() || !o.report.empty())
                return UsageError{std::string(o.json.empty() ? "--report" : "--json") +
                                  " takes a single document, not a batch"};
            if (app.count("--name") > 0)
                return UsageError{"--name names one book; a batch's reports take each "
                                  "document's portfolio name"};
            return std::nullopt;
        }

        //! an output of a CSV run that would replace one of its files or another output
        UsageCheck csvOutputClash(const ToolOptions& o) {
            // The trace is absent from the list because checkCsvRunOptions() has refused it
            // already. The result document is passed over under --incremental, when it is not
            // written.
            for (const std::string* file : {&o.output, &o.json, &o.report}) {
                if (file->empty() || (file == &o.output && o.incremental))
                    continue;
                for (const std::string* input : {&o.csv.prices, &o.csv.positions})
                    if (overwritesInput(*file, *input))
                        return refused(*file, "is an input file");
            }
            for (const std::string* file : {&o.json, &o.report})
                if (!file->empty() && !o.incremental && sameFile(*file, o.output))
                    return refused(*file, "is already the result document");
            if (!o.json.empty() && !o.report.empty() && sameFile(o.json, o.report))
                return UsageError{"--json and --report name the same file"};
            return std::nullopt;
        }

        //! CSV input, many books: the options of one book's outputs do not apply
        UsageCheck checkCsvBooks(const CLI::App& app, const ToolOptions& o) {
            if (UsageCheck model = checkModelOptions(app, o))
                return model;
            // --json-dir and --report-dir do apply to many books, so only the one-book forms and
            // --trace-dir are refused.
            for (const char* name : {"--output", "--json", "--report", "--trace-dir"})
                if (app.count(name) > 0)
                    return UsageError{std::string(name) + " is for one book; books write to " +
                                      "--output-dir, --json-dir and --report-dir"};
            if (o.incremental)
                return UsageError{
                    "--incremental writes no result document; it cannot go with --output-dir"};
            for (const std::string* folder : {&o.outputDir, &o.jsonDir, &o.reportDir})
                if (!folder->empty() && overwritesInput(*folder, o.csv.prices))
                    return refused(*folder, "is an input file");
            return std::nullopt;
        }

        //! CSV input, one book
        UsageCheck checkCsvBook(const CLI::App& app, const ToolOptions& o) {
            if (o.csv.positionFiles.size() > 1)
                return UsageError{"several --positions files are several books: give --output-dir"};
            for (const char* name : {"--trace-dir", "--report-dir", "--json-dir"})
                if (app.count(name) > 0)
                    return UsageError{std::string(name) + " is for batches: give --output-dir too"};
            if (UsageCheck clash = csvOutputClash(o))
                return clash;
            if (UsageCheck model = checkModelOptions(app, o))
                return model;
            return summaryClash(o, {&o.output, &o.json, &o.report});
        }

    }

    UsageCheck checkModelOptions(const CLI::App& app, const ToolOptions& o) {
        if (UsageCheck standard = checkStandardOptions(app, o.standard))
            return standard;
        if (o.fx != "none" && o.fx != "spot" && o.fx != "series")
            return UsageError{"--fx must be spot, series or none, not '" + o.fx + "'"};
        // With --fx-prices, spot is refused while series and none pass; without it, series is
        // refused while spot and none pass.
        if (app.count("--fx-prices") > 0 && o.fx == "spot")
            return UsageError{"--fx spot takes the document's exchange rates; --fx-prices gives "
                              "a series: choose one"};
        if (o.fx == "series" && app.count("--fx-prices") == 0)
            return UsageError{"--fx series needs the rates: give --fx-prices FILE"};
        if (app.count("--json-dir") > 0 && app.count("--output-dir") == 0)
            return UsageError{"--json-dir is for batches: give --output-dir too"};
        return std::nullopt;
    }

    UsageCheck checkDocumentOptions(const CLI::App& app, const ToolOptions& o) {
        if (app.count("--output") > 0 && o.output.empty())
            return UsageError{"--output needs a file name"};
        if (o.documents.empty())
            return UsageError{"no document given"};
        // Catches options given with an empty value, as in --json "". --trace is left out since it
        // may stand without a value. get_option() throws for a name that was never registered, so
        // each name here has to be one that addToolOptions() sets up.
        for (const char* name : {"--json", "--report", "--name", "--output-dir", "--trace-dir",
                                 "--json-dir", "--report-dir"}) {
            const CLI::Option* option = app.get_option(name);
            if (option->count() > 0 && option->as<std::string>().empty())
                return UsageError{valueNeeded(name)};
        }
        if (UsageCheck model = checkModelOptions(app, o))
            return model;
        const bool batch = app.count("--output-dir") > 0;
        if (batch && o.summary)
            return UsageError{"--summary is for one document, not a batch"};
        return batch ? checkDocumentBatch(app, o) : checkSingleDocument(app, o);
    }

    UsageCheck checkCsvRunOptions(const CLI::App& app, const ToolOptions& o) {
        if (o.traceWanted)
            return UsageError{"--trace follows the reading of a document; CSV input has none"};
        // "--positions a.csv book.xml" reads on into the positions files
        const auto document = [](const std::string& file) {
            // The name must be longer than the ending itself: book.xml, with 8 characters, counts
            // as a document and a bare .xml does not.
            return file.size() > 4 && file.compare(file.size() - 4, 4, ".xml") == 0;
        };
        if (!o.documents.empty() ||
            std::any_of(o.csv.positionFiles.begin(), o.csv.positionFiles.end(), document))
            return UsageError{"a document and --prices cannot go together"};
        // Needed besides checkModelOptions(), which accepts --fx spot on its own and does not look
        // at the kind of input.
        if (o.fx == "spot")
            return UsageError{"--fx spot takes a document's exchange rates; CSV input has none: "
                              "give --fx-prices FILE"};
        return app.count("--output-dir") > 0 ? checkCsvBooks(app, o) : checkCsvBook(app, o);
    }

    bool summaryWanted(const ToolOptions& o, std::initializer_list<const std::string*> outputs) {
        // Quiet wins over --summary: with both, nothing is printed. Otherwise a standard output
        // already in use rules the summary out, an explicit --summary prints it even into a pipe,
        // and without the option it appears only on a terminal.
        if (o.quiet || traceOnStandardOutput(o) || onStandardOutput(o, outputs))
            return false;
        return o.summary || standardOutputIsTerminal();
    }

}
