/*
 * Carries one run from its options to its exit status. runSingle computes the document, lets the
 * warnings finish, hands the result to writeOutputs and completes the trace last, whether or not
 * the run failed. Failures on the way are kept as text and printed after the trace. writeOutputs
 * computes the standard figures at most once, and the JSON, the page and the summary share them.
 */
#include "single.hpp"
#include "figures.hpp"
#include "summary.hpp"
#include "warnings.hpp"
#include <files/files.hpp>

#include <report/reportrun.hpp>

#include <sections/reading.hpp>

#include <iostream>
#include <memory>
#include <optional>
#include <vector>

namespace quorvex::cli {

    namespace {

        void printSummary(const Inputs& inputs, const ReportFigures& figures);

        /*! Every option checked against the inputs and every output made
            before any is written; then all are replaced together.
        */
        void writeOutputs(const sections::DocumentRun& computed, const SingleRun& o,
                          const InputDocument& document) {
            const Inputs& inputs = computed.reading.inputs;
            checkStandardOptions(inputs, o.standard);
            RunInfo run{document.name(), std::nullopt};
            OutputSet outputs;
            outputs.protect(document.path());
            // Must be set before the JSON writer and the report read it below. An incremental run
            // writes no result document, so the field stays empty.
            if (!o.incremental)
                run.resultDocument = shown(o.output);
            std::optional<ReportFigures> figures;
            // When none of the three is wanted, figures stays empty, and the later uses depend on
            // that. The last argument is true only when a report is written.
            if (!o.json.empty() || !o.report.empty() || o.summary) {
                // the standard figures are computed once, for the JSON, the page and the summary
                figures = reportFigures(inputs, o.standard, !o.report.empty());
                // A run that wants only the summary skips this, because printSummary can explain
                // missing figures itself.
                if (!o.json.empty() || !o.report.empty())
                    requireFigures(*figures, o.standard);
            }
            // the files are written to their temporary names as they are made, at the same time
            std::vector<OutputSet::Streamed> streamed;
            // The writers capture locals by reference and run at the same time, so they may only
            // read computed, figures and run, and these must live until add has returned.
            if (!o.incremental)
                streamed.push_back({o.output, [&](const TextWriter& write) {
                                        writeResultDocument(write, computed.results);
                                    }});
            if (figures && !o.json.empty())
                streamed.push_back({o.json, [&](const TextWriter& write) {
                                        JsonSources sources = jsonSources(computed, *figures);
                                        sources.run = run;
                                        writeResultJson(write, sources);
                                    }});
            outputs.add(streamed);
            if (figures) {
                if (!o.report.empty()) {
                    const RunFiles files{o.name.empty() ? computed.reading.portfolioName : o.name,
                                         {{"Document", document.name()}},
                                         run.resultDocument};
                    outputs.add(o.report,
                                reportPage({inputs, &computed.results, *figures}, files, o.standard));
                }
            }
            outputs.commit();
            // Dereferencing figures is valid here because o.summary is one of the conditions that
            // fill it.
            if (o.summary)
                printSummary(inputs, *figures);
        }

        // the summary, or why there is none, after every output is written
        void printSummary(const Inputs& inputs, const ReportFigures& figures) {
            // A missing summary is reported but not thrown, so it leaves the exit status at 0: the
            // outputs have already been committed.
            if (!figures.standard) {
                std::cerr << "quorvex-var: no summary: " << figures.standardReason << "\n";
                return;
            }
            // With everyModel empty, the single model's figures become a list of one, so
            // standardSummary has one form to handle.
            const std::vector<StandardFigures> models =
                figures.everyModel.empty() ? std::vector<StandardFigures>{*figures.standard}
                                           : figures.everyModel;
            std::cout << standardSummary(inputs, models) << std::flush;
        }

        // whether the trace must wait for an output that goes to standard output too
        bool traceWaits(const SingleRun& o) {
            if (o.trace.empty() || outputIdentity(o.trace) != outputIdentity("-"))
                return false;
            for (const std::string* file : {&o.output, &o.json, &o.report})
                if (!file->empty() && writesInto(*file) &&
                    outputIdentity(*file) == outputIdentity("-"))
                    return true;
            return false;
        }

        // the trace completed, also after a failure; false when it could not be written
        bool finishTrace(TraceOutput* trace) {
            // Turns an exception into a false result so that runSingle can still print its own
            // failure. No trace at all counts as success.
            try {
                if (trace)
                    trace->finish();
                return true;
            } catch (const std::exception& e) {
                std::cerr << "quorvex-var: " << e.what() << "\n";
                return false;
            }
        }

    }

    int runSingle(const SingleRun& o) {
        // Declared outside the try so that the trace can still be finished after a failure. If its
        // constructor throws, the pointer stays null and failure carries the error.
        std::unique_ptr<TraceOutput> trace;
        std::string failure;
        WarningPrinter warnings;
        try {
            if (!o.trace.empty())
                trace = std::make_unique<TraceOutput>(o.trace, traceWaits(o));
            const InputDocument document(o.document);
            sections::ReadOptions read;
            read.console = trace ? trace->writer() : ConsoleWriter();
            // messages and warnings name the document as it was given
            read.name = document.name();
            // strict wins over warnings: it installs its writer even when printing warnings is
            // switched off.
            if (o.strict || o.warnings)
                read.warnings = o.strict ? strictWarnings() : warnings.writer();
            std::optional<sections::DocumentRun> computed;
            // Caught separately so that warnings.finish() below still runs when the computation
            // fails.
            try {
                computed = sections::runDocument(document.path(), read);
            } catch (const std::exception& e) {
                failure = "quorvex-var: " + std::string(e.what()) + "\n";
            } catch (...) {
                failure = "quorvex-var: unexpected failure\n";
            }
            // Comes before warnings.finish() because it may send more warnings to the same writer.
            if (computed)
                warnOfCurrencies(computed->reading.inputs, o.standard, document.name(),
                                 read.warnings);
            warnings.finish();
            if (computed)
                writeOutputs(*computed, o, document);
        } catch (const std::exception& e) {
            failure = "quorvex-var: " + std::string(e.what()) + "\n";
        }
        // Kept as its own statement: inside the return expression, a failure would short-circuit
        // the call and leave the trace unfinished.
        const bool traced = finishTrace(trace.get());
        std::cerr << failure;
        return failure.empty() && traced ? 0 : 1;
    }

}
