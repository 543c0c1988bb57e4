#include "single.hpp"
#include "arguments.hpp"
#include "figures.hpp"
#include "summary.hpp"
#include "warnings.hpp"
#include <files/files.hpp>

#include <report/reportrun.hpp>

#include <facade/VaR.hpp>

#include <iostream>
#include <memory>
#include <optional>

namespace quorvex::cli {

    namespace {

        void printSummary(const CVaR& calculator, const ReportFigures& figures);

        /*! Every option checked against the inputs and every output made
            before any is written; then all are replaced together.
        */
        void writeOutputs(CVaR& calculator, const SingleRun& o, const InputDocument& document) {
            checkStandardOptions(calculator.inputs(), o.standard);
            RunInfo run{document.name(), std::nullopt};
            OutputSet outputs;
            outputs.protect(document.path());
            if (!o.incremental) {
                run.resultDocument = shown(o.output);
                outputs.add(o.output, calculator.resultDocument());
            }
            std::optional<ReportFigures> figures;
            if (!o.json.empty() || !o.report.empty() || o.summary) {
                // the standard figures are computed once, for the JSON, the page and the summary
                figures = reportFigures(calculator.inputs(), o.standard, !o.report.empty());
                if (!o.json.empty() || !o.report.empty())
                    requireFigures(*figures, o.standard);
                if (!o.json.empty())
                    outputs.add(o.json, [&](const TextWriter& write) {
                        writeResultJson(write, calculator, run, o.standard, *figures);
                    });
                if (!o.report.empty()) {
                    const RunFiles files{o.name.empty() ? portfolioName(calculator) : o.name,
                                         {{"Document", document.name()}},
                                         run.resultDocument};
                    outputs.add(o.report, reportPage(calculator.inputs(), &calculator.results(),
                                                     *figures, files, o.standard));
                }
            }
            outputs.commit();
            if (o.summary)
                printSummary(calculator, *figures);
        }

        // the summary, or why there is none, after every output is written
        void printSummary(const CVaR& calculator, const ReportFigures& figures) {
            if (!figures.standard) {
                std::cerr << "quorvex-var: no summary: " << figures.standardReason << "\n";
                return;
            }
            const std::vector<StandardFigures> models =
                figures.everyModel.empty() ? std::vector<StandardFigures>{*figures.standard}
                                           : figures.everyModel;
            std::cout << standardSummary(calculator.inputs(), models) << std::flush;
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
        std::unique_ptr<TraceOutput> trace;
        std::string failure;
        WarningPrinter warnings;
        try {
            if (!o.trace.empty())
                trace = std::make_unique<TraceOutput>(o.trace, traceWaits(o));
            const InputDocument document(o.document);
            CVaR calculator(o.output);
            calculator.setConsole(trace ? trace->writer() : ConsoleWriter());
            WarningWriter named;
            if (o.strict || o.warnings) {
                // warnings name the document as it was given ("-" for standard input)
                const WarningWriter out = o.strict ? strictWarnings() : warnings.writer();
                named = [&document, out](const InputWarning& warning) {
                    InputWarning shownAs = warning;
                    shownAs.file = document.explain(warning.file);
                    out(shownAs);
                };
                calculator.setWarnings(named);
            }
            const long status = calculator.Incremental_VaR(widePath(document.path()));
            if (status == 0)
                warnOfCurrencies(calculator, o.standard, document.path(), named);
            warnings.finish();
            if (status == 0) {
                writeOutputs(calculator, o, document);
            } else {
                failure = "quorvex-var: " + document.explain(calculator.lastError()) + "\n";
            }
        } catch (const std::exception& e) {
            failure = "quorvex-var: " + std::string(e.what()) + "\n";
        }
        const bool traced = finishTrace(trace.get());
        std::cerr << failure;
        return failure.empty() && traced ? 0 : 1;
    }

}
