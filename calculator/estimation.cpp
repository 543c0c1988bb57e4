// Returns statistics and the parametric VaR measures.

#include <calculator/VaR.hpp>

#include <ql/errors.hpp>
#include <ql/math/distributions/normaldistribution.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

namespace quorvex {

    namespace {

        double scaledVaR(double holdingPeriod, double variance, double quantile) {
            return std::sqrt(holdingPeriod) * (std::sqrt(variance) * quantile);
        }

    }

    void CVaR::estimateMoments(ReturnMoments& moments) {
        const auto m = static_cast<std::size_t>(dayCount);
        const auto n = static_cast<std::size_t>(positionCount);
        QL_REQUIRE(portfolio.size() >= n && priceSeries.size() >= n,
                   "estimation needs " << n << " positions, " << portfolio.size()
                                       << " positions and " << priceSeries.size()
                                       << " price series were read");
        for (std::size_t j = 0; j < n; ++j)
            QL_REQUIRE(priceSeries[j].size() >= m, "price series "
                                                       << j << " holds " << priceSeries[j].size()
                                                       << " values, " << m << " expected");

        // One sample per observation interval, each of weight 1. The
        // moments below are summed in the same order, with the same
        // operations, as sample statistics over vectors sum them, so they
        // come out to the last bit; so do the failures and their order.
        const std::size_t N = m >= 2 ? m - 1 : 0;
        weights.resize(n);
        QL_REQUIRE(n > 0 || N == 0, "sample error: end<=begin");

        moments.means.assign(n, 0.0);
        moments.deviations.assign(n, 0.0);
        const double count = static_cast<double>(N);
        for (std::size_t i = 0; i < n; ++i) {
            QL_REQUIRE(N != 0, "empty sample set");
            const double* r = priceSeries[i].data();
            double sum = 0.0;
            for (std::size_t t = 0; t < N; ++t)
                sum += r[t];
            moments.means[i] = sum / count;
        }
        for (std::size_t i = 0; i < n; ++i) {
            QL_REQUIRE(N > 1, "sample number <=1, unsufficient");
            const double* r = priceSeries[i].data();
            const double mean = moments.means[i];
            double squares = 0.0;
            for (std::size_t t = 0; t < N; ++t) {
                const double d = r[t] - mean;
                squares += d * d;
            }
            const double s2 = squares / count;
            moments.deviations[i] = std::sqrt(s2 * count / (count - 1.0));
        }

        portfolioValue = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            weights[i] = portfolio[i].marketValue.value();
            portfolioValue += weights[i];
        }
        for (std::size_t i = 0; i < n; ++i)
            weights[i] /= portfolioValue;

        portfolioMeanReturn = 0.0;
        undiversifiedVolatility = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            portfolioMeanReturn += weights[i] * moments.means[i];
            undiversifiedVolatility += weights[i] * moments.deviations[i];
        }

        // without positions there is no sample weight to divide by
        QL_REQUIRE(n > 0, "sampleWeight=0, unsufficient");
    }

    namespace {

        /* A series whose returns differ from their mean by no more than the
           rounding of the logarithms they came from has no spread: its
           centred returns count as zero. Without this, rounding noise of
           a steadily growing price would show as a tiny VaR where the
           covariance matrix gives none. The prices are rebuilt backwards
           from the last one, which the row still holds after its returns.
        */
        bool withoutSpread(const std::vector<double>& row, std::size_t N, double mean) {
            // a return that is not a number leaves the series as it is
            double spread = 0.0;
            for (std::size_t t = 0; t < N; ++t) {
                const double d = std::abs(row[t] - mean);
                if (!(d <= spread))
                    spread = d;
            }
            double logPrice = std::log(row[N]);
            double largest = std::abs(logPrice);
            for (std::size_t t = N; t-- > 0;) {
                logPrice += row[t];
                largest = std::max(largest, std::abs(logPrice));
            }
            const double rounding = 8.0 * std::numeric_limits<double>::epsilon() * largest;
            return spread <= rounding;
        }

    }

    void CVaR::estimatePortfolioReturns(ReturnMoments& moments) const {
        const std::size_t n = weights.size();
        const std::size_t N = n > 0 ? static_cast<std::size_t>(dayCount) - 1 : 0;
        std::vector<double>& y = moments.portfolioReturns;
        y.assign(N, 0.0);
        moments.flat.assign(n, false);
        for (std::size_t i = 0; i < n; ++i) {
            const double mean = moments.means[i];
            if (withoutSpread(priceSeries[i], N, mean)) {
                moments.flat[i] = true;
                continue;
            }
            const double* r = priceSeries[i].data();
            const double w = weights[i];
            for (std::size_t t = 0; t < N; ++t)
                y[t] += w * (r[t] - mean);
        }
    }

    namespace {

        // Sample variance of the portfolio: |y|^2 / (N - 1), that is w'Sw.
        double sampleVariance(const std::vector<double>& y) {
            double squares = 0.0;
            for (const double d : y)
                squares += d * d;
            return squares / (static_cast<double>(y.size()) - 1.0);
        }

        // Sample variance of the portfolio whose weight i is changed by
        // `change`: |y + change * (r_i - mean_i)|^2 / (N - 1), that is
        // b'Sb for the changed weights b.
        double changedVariance(const std::vector<double>& y, const double* r, double mean,
                               double change, bool flat) {
            if (flat)
                return sampleVariance(y);
            double squares = 0.0;
            for (std::size_t t = 0; t < y.size(); ++t) {
                const double d = y[t] + change * (r[t] - mean);
                squares += d * d;
            }
            return squares / (static_cast<double>(y.size()) - 1.0);
        }

    }

    QuantLib::Matrix CVaR::estimateCovariance() {
        ReturnMoments moments;
        estimateMoments(moments);
        const std::size_t n = weights.size();
        const std::size_t N = static_cast<std::size_t>(dayCount) - 1;

        // The sample covariance as sample statistics over vectors form it:
        // the weighted sum of the samples' outer products over the weight
        // sum, less the outer product of the means, times N / (N - 1).
        QuantLib::Matrix S(n, n, 0.0);
        for (std::size_t t = 0; t < N; ++t) {
            for (std::size_t i = 0; i < n; ++i) {
                const double xi = priceSeries[i][t];
                double* row = S.row_begin(i);
                for (std::size_t j = 0; j < n; ++j)
                    row[j] += xi * priceSeries[j][t];
            }
        }
        const double count = static_cast<double>(N);
        const double inverse = 1.0 / count;
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < n; ++j)
                S[i][j] = (inverse * S[i][j] - moments.means[i] * moments.means[j]) *
                          (count / (count - 1.0));
        return S;
    }

    double CVaR::portfolioVaRFrom(const ReturnMoments& moments) {
        const double p = parameters.confidenceLevel / 100.0;
        const double T = parameters.holdingPeriod;
        const double variance = sampleVariance(moments.portfolioReturns);

        // At exactly 0 and 1 the inverse normal would give the largest
        // double instead of failing.
        if (!(p > 0.0 && p < 1.0)) {
            std::ostringstream message;
            message.imbue(std::locale::classic());
            message << "InverseCumulativeNormal(" << p << ") undefined: must be 0 < x < 1";
            QL_FAIL(message.str());
        }
        const QuantLib::InverseCumulativeNormal inverseNormal(0.0, 1.0);
        confidenceQuantile = inverseNormal(p);
        const double z = confidenceQuantile;
        expectedShortfall =
            std::exp(-(z * z) / 2.0) * undiversifiedVolatility / (std::sqrt(6.28318) * (1.0 - p));
        return scaledVaR(T, variance, z);
    }

    void CVaR::marginalVaRFrom(const ReturnMoments& moments) {
        const double T = parameters.holdingPeriod;
        const double h = 0.01;
        const std::size_t n = weights.size();
        marginalVaR.resize(n);
        componentVaR.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            // weight i raised by h * w_i, the others as they are
            const double variance =
                changedVariance(moments.portfolioReturns, priceSeries[i].data(), moments.means[i],
                                h * weights[i], moments.flat[i]);
            const double bumped = scaledVaR(T, variance, confidenceQuantile);
            marginalVaR[i] = (portfolioVaR - bumped) / h;
            componentVaR[i] = marginalVaR[i] * weights[i];
        }
    }

    void CVaR::incrementalVaRFrom(const ReturnMoments& moments) {
        const double T = parameters.holdingPeriod;
        const std::size_t n = weights.size();
        incrementalVaR.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            // the portfolio without position i
            const double variance = changedVariance(moments.portfolioReturns, priceSeries[i].data(),
                                                    moments.means[i], -weights[i], moments.flat[i]);
            const double without = scaledVaR(T, variance, confidenceQuantile);
            incrementalVaR[i] = portfolioVaR - without;
        }
    }

    double CVaR::computePortfolioVaR() {
        ReturnMoments moments;
        estimateMoments(moments);
        estimatePortfolioReturns(moments);
        return portfolioVaRFrom(moments);
    }

    double CVaR::computeMarginalVaR() {
        ReturnMoments moments;
        estimateMoments(moments);
        estimatePortfolioReturns(moments);
        marginalVaRFrom(moments);
        return 0.0;
    }

    double CVaR::computeIncrementalVaR() {
        ReturnMoments moments;
        estimateMoments(moments);
        estimatePortfolioReturns(moments);
        incrementalVaRFrom(moments);
        return 0.0;
    }

    double CVaR::fillResults() {
        const std::size_t n = weights.size();
        QL_REQUIRE(portfolio.size() >= n && marginalVaR.size() >= n && componentVaR.size() >= n &&
                       incrementalVaR.size() >= n,
                   "results need the measures of all " << n << " positions");

        const double V = portfolioValue;
        const QuantLib::Currency& c = parameters.reportingCurrency;
        const auto money = [&c](double amount) { return QuantLib::Money(amount, c); };
        const auto R = [this](double value) { return round(value, 2); };

        summary.PortfolioValue = money(R(V));
        summary.VaRPercent = std::abs(R(portfolioVaR * 100.0));
        summary.VaR = money(std::abs(R(portfolioVaR * V)));
        summary.ExpectedLoss = money(std::abs(R(portfolioMeanReturn * V)));
        summary.ExpectedLossPercent = std::abs(R(portfolioMeanReturn * 100.0));
        summary.UndiversifiedVaR = money(R((portfolioMeanReturn - undiversifiedVolatility) * V));
        summary.DiversificationBenefit =
            std::abs(portfolioMeanReturn - undiversifiedVolatility) * 100.0;
        summary.ExpectedShortfall = money(std::abs(R(expectedShortfall * V)));
        summary.ExpectedShortfallPercent = std::abs(R(expectedShortfall * 100.0));

        analysis.assign(n, VaR_Analysis());
        for (std::size_t i = 0; i < n; ++i) {
            VaR_Analysis& row = analysis[i];
            row.ProductName = portfolio[i].productName;
            row.CurrentValue = money(R(weights[i] * V));
            row.MarginalVaR = money(R(marginalVaR[i] * V));
            row.MarginalVaRPercent = R(marginalVaR[i] * 100.0);
            row.ComponentVaR = money(R(componentVaR[i] * V));
            row.ComponentVaRPercent = R(componentVaR[i] * 100.0);
            row.IncrementalVaR = money(R(incrementalVaR[i] * V));
            row.IncrementalVaRPercent = R(incrementalVaR[i] * 100.0);
        }
        return 0.0;
    }

    double CVaR::round(double value, unsigned int precision) {
        try {
            QL_REQUIRE(value != 0.0, "value must be non-zero");
            const double sign = std::abs(value) / value;
            double scaled = std::abs(value * std::pow(10.0, static_cast<double>(precision)));
            const double fraction = scaled - std::trunc(scaled);
            scaled = fraction >= 0.5 ? std::ceil(scaled) : std::floor(scaled);
            return std::pow(10.0, -static_cast<double>(precision)) * scaled * sign;
        } catch (...) {
            print("unknown error\n");
            return 0.0;
        }
    }

}
