// The backtest of the one-interval VaR: each model is fitted on the W
// returns before each tested return. The fits slide with the window in
// O(1) (parametric, Cornish-Fisher: rolling power sums; EWMA: the
// recursive weighted sum) or O(W) (historical: a sorted window), so the
// whole backtest costs O(n N) for the P&L series and O(N W) at most after.

#include <calculator/normalquantile.hpp>
#include <calculator/standard.hpp>
#include <calculator/standardmodels.hpp>

#include <ql/errors.hpp>
#include <ql/math/distributions/binomialdistribution.hpp>
#include <ql/math/distributions/chisquaredistribution.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <locale>
#include <sstream>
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

        //! the mean P&L of each test's window, from prefix sums about the overall mean
        std::vector<double> windowMeans(const std::vector<double>& x, std::size_t W) {
            double centre = 0.0;
            for (const double value : x)
                centre += value;
            centre /= static_cast<double>(x.size());
            std::vector<double> prefix(x.size() + 1, 0.0);
            for (std::size_t t = 0; t < x.size(); ++t)
                prefix[t + 1] = prefix[t] + (x[t] - centre);
            std::vector<double> means(x.size() - W);
            for (std::size_t j = 0; j < means.size(); ++j)
                means[j] = centre + (prefix[j + W] - prefix[j]) / static_cast<double>(W);
            return means;
        }

        std::vector<double> momentVaRs(const std::vector<double>& x, std::size_t W, double p,
                                       Model model) {
            double shift = 0.0;
            for (const double value : x)
                shift += value;
            shift /= static_cast<double>(x.size());
            const double Wd = static_cast<double>(W);
            const double z = normalQuantile(p), q = -z;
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

        /*! The parametric VaR of each window from the shrinkage covariance
            (1 - delta) S_W + delta m I of the window's returns, S_W over W:
            sigma^2 = (1 - delta) m2 + delta m sum_i v_i^2 with m2 the P&L's
            second central moment over W.
        */
        std::vector<double> shrinkageVaRs(const Inputs& inputs, const std::vector<double>& x,
                                          std::size_t W, double p) {
            double shift = 0.0;
            for (const double value : x)
                shift += value;
            shift /= static_cast<double>(x.size());
            double squares = 0.0;
            for (const double v : inputs.values)
                squares += v * v;
            const double z = normalQuantile(p);
            const std::vector<standard::Shrinkage> shrinkages =
                standard::windowShrinkages(inputs, W);
            RollingSums sums(x, W, shift);
            std::vector<double> vars(x.size() - W);
            for (std::size_t j = 0; j < vars.size(); ++j) {
                if (j > 0)
                    sums.slide();
                double mean, m2, m3, m4;
                sums.moments(mean, m2, m3, m4);
                const double delta = shrinkages[j].intensity;
                const double variance =
                    (1.0 - delta) * std::max(m2, 0.0) + delta * shrinkages[j].target * squares;
                vars[j] = z * std::sqrt(variance);
            }
            return vars;
        }

        std::vector<double> ewmaVaRs(const std::vector<double>& x, std::size_t W, double p,
                                     double lambda) {
            const double z = normalQuantile(p);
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
                                           double percent, QuantileRule rule) {
            std::vector<double> vars(x.size() - W, std::numeric_limits<double>::quiet_NaN());
            if (!std::all_of(x.begin(), x.end(), [](double v) { return std::isfinite(v); }))
                return vars;
            const std::size_t k = standard::tailCount(W, percent);
            // the interpolated quantile blends the ascending order statistics
            // floor(h) and floor(h) + 1, h = (W - 1) p + 1
            const double h = static_cast<double>(W - 1) * (percent / 100.0) + 1.0;
            const std::size_t below = static_cast<std::size_t>(std::floor(h));
            const double fraction = h - std::floor(h);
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
                if (rule == QuantileRule::lower)
                    vars[j] = window[W - k];
                else if (fraction > 0.0 && below < W)
                    vars[j] = (1.0 - fraction) * window[below - 1] + fraction * window[below];
                else
                    vars[j] = window[below - 1];
            }
            return vars;
        }

        //! a ln b, with 0 ln 0 taken as 0
        double xlny(double a, double b) {
            return a == 0.0 ? 0.0 : a * std::log(b);
        }

        double chiSquarePValue(double statistic, double freedom) {
            return 1.0 - QuantLib::CumulativeChiSquareDistribution(freedom)(statistic);
        }

        /*! Kupiec's proportion-of-failures statistic; p and its complement
            1 - p are each taken as exactly as they can be
        */
        double kupiecStatistic(std::size_t tests, std::size_t exceptions, double p,
                               double failure) {
            const double n = static_cast<double>(tests), x = static_cast<double>(exceptions);
            const double lr = -2.0 * (xlny(n - x, p) + xlny(x, failure)) +
                              2.0 * (xlny(n - x, 1.0 - x / n) + xlny(x, x / n));
            return lr > 0.0 ? lr : 0.0; // never -0
        }

        //! the tests for which the zones are set: the 250 intervals of a year of days
        constexpr std::size_t zoneTests = 250;

        std::string zoneOf(std::size_t tests, std::size_t exceptions, double failure) {
            using QuantLib::BigNatural;
            if (exceptions == 0)
                return "green";
            const double F = QuantLib::CumulativeBinomialDistribution(
                failure, static_cast<BigNatural>(tests))(static_cast<BigNatural>(exceptions));
            return F < 0.95 ? "green" : F < 0.9999 ? "yellow" : "red";
        }

    }

    // the transitions of the exception indicator from one test to the next
    double standard::independenceStatistic(const std::vector<bool>& hits) {
        double n[2][2] = {{0.0, 0.0}, {0.0, 0.0}};
        for (std::size_t j = 1; j < hits.size(); ++j)
            n[hits[j - 1] ? 1 : 0][hits[j] ? 1 : 0] += 1.0;
        const double from0 = n[0][0] + n[0][1], from1 = n[1][0] + n[1][1];
        const double all = from0 + from1, hits1 = n[0][1] + n[1][1];
        if (all == 0.0)
            return 0.0;
        const double pi = hits1 / all;
        const double pi0 = from0 > 0.0 ? n[0][1] / from0 : 0.0;
        const double pi1 = from1 > 0.0 ? n[1][1] / from1 : 0.0;
        const double restricted = xlny(all - hits1, 1.0 - pi) + xlny(hits1, pi);
        const double markov = xlny(n[0][0], 1.0 - pi0) + xlny(n[0][1], pi0) +
                              xlny(n[1][0], 1.0 - pi1) + xlny(n[1][1], pi1);
        const double lr = -2.0 * (restricted - markov);
        return lr > 0.0 ? lr : 0.0; // never -0
    }

    namespace {

        void checkWindow(std::size_t W, std::size_t N) {
            QL_REQUIRE(W >= 2 && W < N, "the backtest window must hold at least 2 returns and "
                                        "fewer than the "
                                            << N << " returns of the history, " << W << " given");
        }

        void checkTestPeriod(const std::optional<std::size_t>& K, std::size_t W, std::size_t N) {
            QL_REQUIRE(!K || (*K >= 1 && *K <= N - W),
                       "the test period must hold at least 1 test and at most the "
                           << N - W << " tests of a window of " << W << ", " << (K ? *K : 0)
                           << " given");
        }

    }

    void checkStandardOptions(const Inputs& inputs, const StandardOptions& options) {
        standard::checkOptions(options);
        if (options.backtestWindow) {
            const std::size_t W = *options.backtestWindow, N = inputs.returns.observations();
            checkWindow(W, N);
            checkTestPeriod(options.testPeriod, W, N);
        }
    }

    Backtest backtest(const Inputs& given, const StandardOptions& requested) {
        QL_REQUIRE(requested.backtestWindow, "no backtest window given");
        standard::checkOptions(requested);
        standard::checkInputs(given);
        const StandardOptions options = standard::optionsFor(
            requested, requested.allModels ? Model::parametric : requested.model, false);
        // the values in the reporting currency and the returns asked for
        const bool asGiven = !standard::preparing(options);
        CurrencyConversion applied;
        const Inputs prepared =
            asGiven ? Inputs() : standard::preparedInputs(given, options, applied);
        const Inputs& inputs = asGiven ? given : prepared;
        const std::size_t W = *options.backtestWindow, N = inputs.returns.observations();
        checkWindow(W, N);
        checkTestPeriod(options.testPeriod, W, N);
        const double p = standard::confidenceOf(inputs);

        // the P&L in time order, oldest first
        std::vector<double> x = standard::pnlSeries(inputs);
        std::reverse(x.begin(), x.end());

        Backtest b;
        b.window = W;
        b.testPeriod = options.testPeriod;
        if (options.model == Model::historical)
            b.vars = historicalVaRs(x, W, inputs.confidenceLevel, options.quantile);
        else if (options.ewmaLambda)
            b.vars = ewmaVaRs(x, W, p, *options.ewmaLambda);
        else if (options.covariance == Covariance::shrinkage)
            b.vars = shrinkageVaRs(inputs, x, W, p);
        else
            b.vars = momentVaRs(x, W, p, options.model);
        if (options.mean) {
            const std::vector<double> means = windowMeans(x, W);
            for (std::size_t j = 0; j < b.vars.size(); ++j)
                b.vars[j] -= means[j];
        }
        b.losses.resize(b.vars.size());
        for (std::size_t j = 0; j < b.losses.size(); ++j)
            b.losses[j] = -x[j + W];
        // the test period keeps the last K tests
        const std::size_t first = options.testPeriod ? b.vars.size() - *options.testPeriod : 0;
        const auto dropped = static_cast<std::ptrdiff_t>(first);
        b.vars.erase(b.vars.begin(), b.vars.begin() + dropped);
        b.losses.erase(b.losses.begin(), b.losses.begin() + dropped);
        b.tests = b.vars.size();
        std::vector<bool> hits(b.tests);
        for (std::size_t j = 0; j < b.tests; ++j) {
            hits[j] = b.losses[j] > b.vars[j];
            if (hits[j])
                ++b.exceptions;
        }
        // test j is return N - 1 - (first + j + W), newest first, dated by its newer price
        if (inputs.dates.size() == N + 1) {
            b.dates.reserve(b.tests);
            for (std::size_t j = 0; j < b.tests; ++j)
                b.dates.push_back(inputs.dates[N - 1 - (first + j + W)]);
        }
        // 1 - p from the percentage, where (100 - P) is exact for the usual levels
        const double failure = (100.0 - inputs.confidenceLevel) / 100.0;
        b.expectedExceptions = static_cast<double>(b.tests) * failure;
        const double kupiec = kupiecStatistic(b.tests, b.exceptions, p, failure);
        b.kupiecPValue = chiSquarePValue(kupiec, 1.0);
        b.independence.statistic = standard::independenceStatistic(hits);
        b.independence.pValue = chiSquarePValue(b.independence.statistic, 1.0);
        b.conditionalCoverage.statistic = kupiec + b.independence.statistic;
        b.conditionalCoverage.pValue = chiSquarePValue(b.conditionalCoverage.statistic, 2.0);
        if (b.tests >= zoneTests) {
            b.zone = zoneOf(b.tests, b.exceptions, failure);
        } else {
            std::ostringstream reason;
            reason.imbue(std::locale::classic());
            reason << "the zones are set for at least " << zoneTests << " tests, and " << b.tests
                   << (b.tests == 1 ? " was" : " were") << " made";
            b.zoneReason = reason.str();
        }
        return b;
    }

}
