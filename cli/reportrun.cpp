// The report's figures from a finished run.

#include <cli/reportrun.hpp>

#include <exception>
#include <new>

namespace quorvex::cli {

    namespace {

        //! the run's inputs as the calculator read them: names, values, returns newest first
        Inputs inputsOf(const CVaR& calculator) {
            Inputs in;
            const std::size_t n = calculator.portfolio.size();
            // One return fewer than days, so a dayCount of 250 gives 249. The test comes first
            // because the subtraction is unsigned: a count of 0 would wrap to a huge width. A NaN
            // count also fails the comparison and gives 0.
            const std::size_t days =
                calculator.dayCount >= 2.0 ? static_cast<std::size_t>(calculator.dayCount) - 1 : 0;
            in.returns = ReturnMatrix(n, days);
            for (std::size_t i = 0; i < n; ++i) {
                const CVaR::PortfolioRecord& p = calculator.portfolio[i];
                std::string name = p.productName;
                // One trailing NUL counts as part of a std::string and would travel on into the
                // output, so it is cut off. The emptiness test must stay first, as back() on an
                // empty string is undefined.
                if (!name.empty() && name.back() == '\0')
                    name.pop_back();
                in.names.push_back(std::move(name));
                in.values.push_back(p.marketValue.value());
                // Nothing here has filled in.oldestPrices, so it serves as the series of a
                // position that has no entry in priceSeries.
                const std::vector<double>& r =
                    i < calculator.priceSeries.size() ? calculator.priceSeries[i] : in.oldestPrices;
                // Bounded by both lengths: a short series leaves the rest of its row as
                // ReturnMatrix made it, and a long one is cut at days.
                for (std::size_t t = 0; t < days && t < r.size(); ++t)
                    in.returns(i, t) = r[t];
            }
            in.holdingPeriod = calculator.parameters.holdingPeriod;
            in.confidenceLevel = calculator.parameters.confidenceLevel;
            const QuantLib::Currency& c = calculator.parameters.reportingCurrency;
            in.currency = c.empty() ? std::string() : c.code();
            return in;
        }

        //! the reason of a failure, in words for the page
        std::string reasonOf(const std::exception& e) {
            if (dynamic_cast<const std::bad_alloc*>(&e))
                return "out of memory";
            return e.what();
        }

        // On failure only the reason changes: the callers assign their result as the last step of
        // compute, so a throw leaves that optional empty. Exceptions not derived from
        // std::exception pass through.
        template <class F> void attempt(std::string& reason, const F& compute) {
            try {
                compute();
            } catch (const std::exception& e) {
                reason = reasonOf(e);
            }
        }

    }

    ReportFigures reportFigures(const CVaR& calculator, const StandardOptions& options) {
        ReportFigures out;
        attempt(out.inputsReason, [&] { out.inputs = inputsOf(calculator); });
        if (!out.inputs) {
            // Both later figures depend on the inputs, so they share one reason, e.g. "the run's
            // inputs: out of memory".
            out.standardReason = out.backtestReason = "the run's inputs: " + out.inputsReason;
            return out;
        }
        // Attempted separately, so a failure here still lets the backtest run.
        attempt(out.standardReason, [&] { out.standard = standardFigures(*out.inputs, options); });
        if (options.backtestWindow)
            attempt(out.backtestReason, [&] { out.backtest = backtest(*out.inputs, options); });
        return out;
    }

    ReportSources reportSources(const CVaR& calculator, const ReportFigures& figures,
                                const RunInfo& run, const StandardOptions& options,
                                std::time_t time) {
        const auto available = [](const auto& value, const std::string& reason) {
            using T = typename std::decay_t<decltype(value)>::value_type;
            // The pointer leads into the caller's ReportFigures, which must therefore outlive the
            // ReportSources built from it.
            return Available<T>{value ? &*value : nullptr, reason};
        };
        ReportSources s{calculator,
                        run,
                        time,
                        options,
                        available(figures.inputs, figures.inputsReason),
                        available(figures.standard, figures.standardReason),
                        std::nullopt};
        // An empty s.backtest means none was asked for; one holding a null pointer means it was
        // asked for but failed.
        if (options.backtestWindow)
            s.backtest = available(figures.backtest, figures.backtestReason);
        return s;
    }

    std::string reportPage(const CVaR& calculator, const RunInfo& run,
                           const StandardOptions& options) {
        // Kept in a named local so that the pointers taken by reportSources stay valid while
        // htmlReport runs.
        const ReportFigures figures = reportFigures(calculator, options);
        return htmlReport(reportSources(calculator, figures, run, options, std::time(nullptr)));
    }

}
