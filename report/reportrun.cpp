// The report's figures from a finished run.

#include <report/reportrun.hpp>

#include <cli/figures.hpp>

#include <exception>
#include <new>
#include <stdexcept>

namespace quorvex::cli {

    namespace {

        //! the reason of a failure, in words for the page
        std::string reasonOf(const std::exception& e) {
            if (dynamic_cast<const std::bad_alloc*>(&e))
                return "out of memory";
            return e.what();
        }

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
        out.inputs = &calculator.inputs();
        if (out.inputs->returns.positions() != calculator.portfolio.size())
            out.inputsReason = "the run's returns do not match its positions";
        if (!out.inputsReason.empty()) {
            out.inputs = nullptr;
            out.standardReason = out.backtestReason = "the run's inputs: " + out.inputsReason;
            return out;
        }
        attempt(out.standardReason, [&] {
            std::vector<StandardFigures> figures = requestedFigures(*out.inputs, options);
            out.standard = figures.front();
            if (options.allModels)
                out.models = std::move(figures);
        });
        if (options.backtestWindow)
            attempt(out.backtestReason, [&] { out.backtest = backtest(*out.inputs, options); });
        return out;
    }

    ReportSources reportSources(const CVaR& calculator, const ReportFigures& figures,
                                const RunInfo& run, const StandardOptions& options,
                                std::time_t time) {
        const auto available = [](const auto& value, const std::string& reason) {
            using T = typename std::decay_t<decltype(value)>::value_type;
            return Available<T>{value ? &*value : nullptr, reason};
        };
        ReportSources s{calculator,
                        run,
                        time,
                        options,
                        Available<Inputs>{figures.inputs, figures.inputsReason},
                        available(figures.standard, figures.standardReason),
                        std::nullopt};
        if (options.backtestWindow)
            s.backtest = available(figures.backtest, figures.backtestReason);
        return s;
    }

    std::string reportPage(const CVaR& calculator, const RunInfo& run,
                           const StandardOptions& options) {
        return reportPage(calculator, run, options, reportFigures(calculator, options));
    }

    std::string reportPage(const CVaR& calculator, const RunInfo& run,
                           const StandardOptions& options, const ReportFigures& figures) {
        return htmlReport(reportSources(calculator, figures, run, options, std::time(nullptr)));
    }

    std::string resultJson(const CVaR& calculator, const RunInfo& run,
                           const StandardOptions& options, const ReportFigures& figures) {
        if (!figures.standard)
            throw std::runtime_error(figures.standardReason);
        if (options.backtestWindow && !figures.backtest)
            throw std::runtime_error(figures.backtestReason);
        return resultJson(calculator, run, *figures.standard, figures.backtest, figures.models);
    }

}
