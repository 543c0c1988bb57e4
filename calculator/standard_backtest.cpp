// The backtest of the one-interval VaR: each model is fitted on the W
// returns before each tested return. The fits slide with the window in
// O(1) (parametric, Cornish-Fisher: rolling power sums; EWMA: the
// recursive weighted sum) or O(W) (historical: a sorted window), so the
// whole backtest costs O(n N) for the P&L series and O(N W) at most after.

#include <calculator/standard.hpp>
#include <calculator/standardmodels.hpp>

#include <ql/errors.hpp>
#include <ql/math/distributions/binomialdistribution.hpp>
#include <ql/math/distributions/chisquaredistribution.hpp>
#include <ql/math/distributions/normaldistribution.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace quorvex {

    namespace {

        using standard::cornishFisherQuantile;

        /*! Power sums 1 to 4 of x - shift over the window [first, first + W)
            of a series in time order. Slides by one; recomputed from
            scratch every W steps, so that rounding cannot build up.
        */
        class RollingSums {
          public:
            RollingSums(const std::vector<double>& x, std::size_t window, double shift)
            : x_(x), window_(window), shift_(shift) {
                recompute(0);
            }
            //! moves the window one observation later
            void slide() {
                ++first_;
                if (first_ % window_ == 0) {
                    recompute(first_);
                    return;
                }
                add(x_[first_ + window_ - 1] - shift_, 1.0);
                add(x_[first_ - 1] - shift_, -1.0);
            }
            //! the window's mean less the shift, and its central moments m2, m3, m4 over W
            void moments(double& mean, double& m2, double& m3, double& m4) const {
                const double W = static_cast<double>(window_);
                const double mu = s_[0] / W, a2 = s_[1] / W, a3 = s_[2] / W, a4 = s_[3] / W;
                mean = mu;
                m2 = a2 - mu * mu;
                m3 = a3 - 3.0 * mu * a2 + 2.0 * mu * mu * mu;
                m4 = a4 - 4.0 * mu * a3 + 6.0 * mu * mu * a2 - 3.0 * mu * mu * mu * mu;
            }

          private:
            void add(double u, double sign) {
                const double u2 = u * u;
                s_[0] += sign * u;
                s_[1] += sign * u2;
                s_[2] += sign * u2 * u;
                s_[3] += sign * u2 * u2;
            }
            void recompute(std::size_t first) {
                first_ = first;
                std::fill(s_, s_ + 4, 0.0);
                for (std::size_t t = first; t < first + window_; ++t)
                    add(x_[t] - shift_, 1.0);
            }

            const std::vector<double>& x_;
            std::size_t window_;
            double shift_;
            std::size_t first_ = 0;
            double s_[4] = {0.0, 0.0, 0.0, 0.0};
        };

        // Each fit gives the VaR of test j, whose window is [j, j + W) of
        // the P&L in time order and whose return is j + W.

        std::vector<double> momentVaRs(const std::vector<double>& x, std::size_t W, double p,
                                       Model model) {
            double shift = 0.0;
            for (const double value : x)
                shift += value;
            shift /= static_cast<double>(x.size());
            const double Wd = static_cast<double>(W);
            const double z = QuantLib::InverseCumulativeNormal()(p);
            const double q = QuantLib::InverseCumulativeNormal()(1.0 - p);
            RollingSums sums(x, W, shift);
            std::vector<double> vars(x.size() - W);
            for (std::size_t j = 0; j < vars.size(); ++j) {
                if (j > 0)
                    sums.slide();
                double mean, m2, m3, m4;
                sums.moments(mean, m2, m3, m4);
                const double sigma = std::sqrt(std::max(m2, 0.0) * Wd / (Wd - 1.0));
                if (model == Model::parametric) {
                    vars[j] = z * sigma;
                } else {
                    const double s = m3 / std::pow(m2, 1.5), k = m4 / (m2 * m2) - 3.0;
                    vars[j] = -cornishFisherQuantile(q, s, k) * sigma;
                }
            }
            return vars;
        }

        std::vector<double> ewmaVaRs(const std::vector<double>& x, std::size_t W, double p,
                                     double lambda) {
            const double z = QuantLib::InverseCumulativeNormal()(p);
            const double scale = (1.0 - lambda) / (1.0 - std::pow(lambda, static_cast<double>(W)));
            const double oldest = std::pow(lambda, static_cast<double>(W - 1));
            // e = sum over the window of lambda^(age) x^2, age 0 for the newest
            const auto direct = [&](std::size_t first) {
                double e = 0.0, weight = 1.0;
                for (std::size_t t = first + W; t-- > first; weight *= lambda)
                    e += weight * x[t] * x[t];
                return e;
            };
            std::vector<double> vars(x.size() - W);
            double e = direct(0);
            for (std::size_t j = 0; j < vars.size(); ++j) {
                if (j > 0)
                    e = j % W == 0 ? direct(j)
                                   : x[j + W - 1] * x[j + W - 1] +
                                         lambda * (e - oldest * x[j - 1] * x[j - 1]);
                vars[j] = z * std::sqrt(std::max(scale * e, 0.0));
            }
            return vars;
        }

        std::vector<double> historicalVaRs(const std::vector<double>& x, std::size_t W,
                                           double percent) {
            std::vector<double> vars(x.size() - W, std::numeric_limits<double>::quiet_NaN());
            if (!std::all_of(x.begin(), x.end(), [](double v) { return std::isfinite(v); }))
                return vars;
            const std::size_t k = standard::tailCount(W, percent);
            // the window's losses, sorted from the smallest up
            std::vector<double> window(W);
            for (std::size_t t = 0; t < W; ++t)
                window[t] = -x[t];
            std::sort(window.begin(), window.end());
            for (std::size_t j = 0; j < vars.size(); ++j) {
                if (j > 0) {
                    window.erase(std::lower_bound(window.begin(), window.end(), -x[j - 1]));
                    const double entering = -x[j + W - 1];
                    window.insert(std::upper_bound(window.begin(), window.end(), entering),
                                  entering);
                }
                vars[j] = window[W - k];
            }
            return vars;
        }

        /*! Kupiec's proportion-of-failures p-value, 0 ln 0 taken as 0; p and
            its complement 1 - p are each taken as exactly as they can be
        */
        double kupiecPValue(std::size_t tests, std::size_t exceptions, double p, double failure) {
            const double n = static_cast<double>(tests), x = static_cast<double>(exceptions);
            const auto xlny = [](double a, double b) { return a == 0.0 ? 0.0 : a * std::log(b); };
            const double lr = -2.0 * (xlny(n - x, p) + xlny(x, failure)) +
                              2.0 * (xlny(n - x, 1.0 - x / n) + xlny(x, x / n));
            return 1.0 - QuantLib::CumulativeChiSquareDistribution(1.0)(std::max(lr, 0.0));
        }

        std::string zoneOf(std::size_t tests, std::size_t exceptions, double failure) {
            using QuantLib::BigNatural;
            const double F = QuantLib::CumulativeBinomialDistribution(
                failure, static_cast<BigNatural>(tests))(static_cast<BigNatural>(exceptions));
            return F < 0.95 ? "green" : F < 0.9999 ? "yellow" : "red";
        }

    }

    namespace {

        void checkWindow(std::size_t W, std::size_t N) {
            QL_REQUIRE(W >= 2 && W < N, "the backtest window must hold at least 2 returns and "
                                        "fewer than the "
                                            << N << " returns of the history, " << W
                                            << " given");
        }

    }

    void checkStandardOptions(const Inputs& inputs, const StandardOptions& options) {
        standard::checkOptions(options);
        if (options.backtestWindow)
            checkWindow(*options.backtestWindow, inputs.returns.observations());
    }

    Backtest backtest(const Inputs& given, const StandardOptions& options) {
        QL_REQUIRE(options.backtestWindow, "no backtest window given");
        standard::checkOptions(options);
        standard::checkInputs(given);
        CurrencyConversion applied;
        const Inputs converted =
            options.fx == FxMethod::none
                ? Inputs()
                : inReportingCurrency(given, options.fx, options.fxSeries.get(), applied);
        const Inputs& inputs = options.fx == FxMethod::none ? given : converted;
        const std::size_t W = *options.backtestWindow, N = inputs.returns.observations();
        checkWindow(W, N);
        const double p = standard::confidenceOf(inputs);

        // the P&L in time order, oldest first
        std::vector<double> x = standard::pnlSeries(inputs);
        std::reverse(x.begin(), x.end());

        Backtest b;
        b.window = W;
        if (options.model == Model::historical)
            b.vars = historicalVaRs(x, W, inputs.confidenceLevel);
        else if (options.ewmaLambda)
            b.vars = ewmaVaRs(x, W, p, *options.ewmaLambda);
        else
            b.vars = momentVaRs(x, W, p, options.model);
        b.tests = b.vars.size();
        b.losses.resize(b.tests);
        for (std::size_t j = 0; j < b.tests; ++j) {
            b.losses[j] = -x[j + W];
            if (b.losses[j] > b.vars[j])
                ++b.exceptions;
        }
        // test j is return N - 1 - (j + W), newest first, dated by its newer price
        if (inputs.dates.size() == N + 1) {
            b.dates.reserve(b.tests);
            for (std::size_t j = 0; j < b.tests; ++j)
                b.dates.push_back(inputs.dates[N - 1 - (j + W)]);
        }
        // 1 - p from the percentage, where (100 - P) is exact for the usual levels
        const double failure = (100.0 - inputs.confidenceLevel) / 100.0;
        b.expectedExceptions = static_cast<double>(b.tests) * failure;
        b.kupiecPValue = kupiecPValue(b.tests, b.exceptions, p, failure);
        b.zone = zoneOf(b.tests, b.exceptions, failure);
        return b;
    }

}
