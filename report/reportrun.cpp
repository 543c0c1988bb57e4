// The report's figures from a run's values.

#include <report/reportrun.hpp>

#include <exception>
#include <new>

namespace quorvex::cli {

    namespace {

        //! the reason of a failure, in words for the page
        std::string reasonOf(const std::exception& e) {
            // Checked first because the what() text of std::bad_alloc is up to the standard
            // library and may mean little to a reader.
            if (dynamic_cast<const std::bad_alloc*>(&e))
                return "out of memory";
            return e.what();
        }

        // Runs one computation and turns its exception into text. On success `reason` is left as
        // it was, so an empty reason goes with a figure that is present.
        template <class F> void attempt(std::string& reason, const F& compute) {
            try {
                compute();
            } catch (const std::exception& e) {
                reason = reasonOf(e);
            }
        }

        /*! Whether a backtest of another model than the one asked for is
            cheap beside the run: the historical one re-ranks a window per
            test, which a long window over many tests makes far dearer than
            reading and computing the book; the others slide in O(1).
        */
        bool affordable(const Inputs& inputs, const StandardOptions& options) {
            if (options.model != Model::historical || !options.backtestWindow)
                return true;
            // Doubles keep N - W from wrapping around when the window is longer than the history,
            // and the products from overflowing.
            const double n = static_cast<double>(inputs.returns.positions());
            const double N = static_cast<double>(inputs.returns.observations());
            const double W = static_cast<double>(*options.backtestWindow);
            // With 9 positions and 5,000 observations the limit is 5,000,000: a window of 500
            // costs 2,250,000 and is computed, one of 2,500 costs 6,250,000 and is not.
            return (N - W) * W <= 100.0 * (n + 1.0) * N;
        }

    }

    ReportFigures reportFigures(const Inputs& inputs, const StandardOptions& options,
                                bool compare) {
        ReportFigures out;
        // The standard figures and the backtest are attempted separately, so a failure of one
        // leaves the other in place with its own reason.
        attempt(out.standardReason, [&] {
            StandardOptions asked = options;
            // Changed on a copy, as the caller's options are also used for the backtest and the
            // comparison below.
            if (!compare)
                asked.rows = PositionRows::onDemand;
            std::vector<StandardFigures> figures = requestedFigures(inputs, asked);
            // With all models the first entry is copied, because the whole vector is kept as well;
            // otherwise it can be moved out. Both branches need requestedFigures() to return at
            // least one entry.
            if (options.allModels) {
                out.standard = figures.front();
                out.everyModel = std::move(figures);
            } else {
                out.standard = std::move(figures.front());
            }
        });
        if (options.backtestWindow)
            attempt(out.backtestReason, [&] { out.backtest = backtest(inputs, options); });
        if (compare)
            out.compared = otherModels(inputs, options);
        return out;
    }

    std::vector<ModelFigures> otherModels(const Inputs& inputs, const StandardOptions& options) {
        std::vector<StandardOptions> others;
        const auto other = [&](Model model, std::optional<double> lambda) {
            // Leaves out the model already asked for. Both parts must match: parametric with a
            // decay of 0.94 drops the EWMA entry but keeps the plain parametric one, whose decay
            // is empty.
            if (model == options.model && lambda == options.ewmaLambda)
                return;
            // Starts from defaults instead of a copy of `options`, so a setting reaches another
            // model only if it is passed on below.
            StandardOptions o;
            o.model = model;
            o.ewmaLambda = lambda;
            o.backtestWindow = options.backtestWindow;
            // the conventions asked for, where they apply to the model
            o.returns = options.returns;
            o.testPeriod = options.testPeriod;
            if (model == Model::historical) {
                o.quantile = options.quantile;
                o.esTail = options.esTail;
            } else {
                o.mean = options.mean;
            }
            others.push_back(o);
        };
        // The order of these calls is the order of the returned models.
        other(Model::parametric, std::nullopt);
        if (options.ewmaLambda)
            other(Model::parametric, options.ewmaLambda);
        other(Model::historical, std::nullopt);
        other(Model::cornishFisher, std::nullopt);
        std::vector<ModelFigures> out;
        for (const StandardOptions& o : others) {
            ModelFigures m;
            m.options = o;
            attempt(m.reason, [&] { m.figures = standardFigures(inputs, o); });
            if (o.backtestWindow) {
                // A backtest judged too dear gets a reason in place of a result, just as a failed
                // one does; the model's figures are kept either way.
                if (affordable(inputs, o))
                    attempt(m.backtestReason, [&] { m.backtest = backtest(inputs, o); });
                else
                    m.backtestReason = "not computed beside the run: over this many tests and "
                                       "this window it costs more than the run; ask for the "
                                       "model itself";
            }
            out.push_back(std::move(m));
        }
        return out;
    }

    ReportSources reportSources(const FinishedRun& run, const RunFiles& files,
                                const StandardOptions& options) {
        const Results* results = run.results;
        const ReportFigures& figures = run.figures;
        // Points into the optional instead of copying its value, or gives null with the reason
        // when it is empty. The run's figures must therefore outlive the sources built from them.
        const auto available = [](const auto& value, const std::string& reason) {
            using T = typename std::decay_t<decltype(value)>::value_type;
            return Available<T>{value ? &*value : nullptr, reason};
        };
        // The values are matched to the members by position, so this list must follow the order in
        // which ReportSources declares them. The 0 is the time, which reportPage() fills in.
        ReportSources s{run.inputs,
                        files,
                        0,
                        options,
                        Available<Results>{results, results ? "" : "the run wrote none"},
                        available(figures.standard, figures.standardReason),
                        std::nullopt,
                        figures.compared};
        // Without a window the backtest stays nullopt, meaning not asked for; one that was asked
        // for but failed is set, with a null pointer and its reason.
        if (options.backtestWindow)
            s.backtest = available(figures.backtest, figures.backtestReason);
        return s;
    }

    void requireFigures(const ReportFigures& figures, const StandardOptions& options) {
        // The standard figures are checked first, so when both are missing it is their reason that
        // is raised.
        if (!figures.standard)
            throw std::runtime_error(figures.standardReason);
        if (options.backtestWindow && !figures.backtest)
            throw std::runtime_error(figures.backtestReason);
    }

    std::string reportPage(const FinishedRun& run, const RunFiles& files,
                           const StandardOptions& options) {
        ReportSources sources = reportSources(run, files, options);
        // Must be set before htmlReport() is called, since reportSources() leaves the time at 0.
        sources.time = std::time(nullptr);
        return htmlReport(sources);
    }

}
