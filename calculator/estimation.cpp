// Returns statistics and the parametric VaR measures.

#include <calculator/VaR.hpp>

#include <ql/errors.hpp>
#include <ql/math/distributions/normaldistribution.hpp>
#include <ql/math/statistics/sequencestatistics.hpp>

#include <cmath>
#include <sstream>

namespace quorvex {

    namespace {

        // w'Sw over the diagonal and the lower triangle of S. Rounding can
        // make the variance of a series without spread slightly negative:
        // that counts as zero.
        double portfolioVariance(const std::vector<double>& v, const QuantLib::Matrix& S) {
            double variance = 0.0;
            for (std::size_t i = 0; i < v.size(); ++i) {
                variance += v[i] * v[i] * S[i][i];
                for (std::size_t j = 0; j < i; ++j)
                    variance += 2.0 * v[i] * v[j] * S[i][j];
            }
            return variance < 0.0 ? 0.0 : variance;
        }

        double scaledVaR(double holdingPeriod, double variance, double quantile) {
            return std::sqrt(holdingPeriod) * (std::sqrt(variance) * quantile);
        }

    }

    QuantLib::Matrix CVaR::estimateCovariance() {
        const auto m = static_cast<std::size_t>(dayCount);
        const auto n = static_cast<std::size_t>(positionCount);
        QL_REQUIRE(portfolio.size() >= n && priceSeries.size() >= n,
                   "estimation needs " << n << " positions, " << portfolio.size()
                                       << " positions and " << priceSeries.size()
                                       << " price series were read");
        for (std::size_t j = 0; j < n; ++j)
            QL_REQUIRE(priceSeries[j].size() >= m, "price series " << j << " holds "
                                                                   << priceSeries[j].size()
                                                                   << " values, " << m
                                                                   << " expected");

        const std::vector<double> sampleWeights(m, 1.0);
        QuantLib::SequenceStatistics statistics(n);
        std::vector<double> sample(n);
        weights.resize(n);

        for (std::size_t t = 0; t + 1 < m; ++t) {
            for (std::size_t j = 0; j < n; ++j)
                sample[j] = priceSeries[j][t];
            statistics.add(sample, sampleWeights[t]);
        }

        const std::vector<double> means = statistics.mean();
        const std::vector<double> deviations = statistics.standardDeviation();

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
            portfolioMeanReturn += weights[i] * means[i];
            undiversifiedVolatility += weights[i] * deviations[i];
        }

        return statistics.covariance();
    }

    double CVaR::computePortfolioVaR() {
        const double p = parameters.confidenceLevel / 100.0;
        const double T = parameters.holdingPeriod;
        const QuantLib::Matrix S = estimateCovariance();
        const double variance = portfolioVariance(weights, S);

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

    double CVaR::computeMarginalVaR() {
        const double T = parameters.holdingPeriod;
        const QuantLib::Matrix S = estimateCovariance();
        const double h = 0.01;
        std::vector<double> b = weights;
        marginalVaR.resize(weights.size());
        componentVaR.resize(weights.size());
        for (std::size_t i = 0; i < weights.size(); ++i) {
            b[i] = (1.0 + h) * weights[i];
            const double bumped = scaledVaR(T, portfolioVariance(b, S), confidenceQuantile);
            b[i] = weights[i];
            marginalVaR[i] = (portfolioVaR - bumped) / h;
            componentVaR[i] = marginalVaR[i] * weights[i];
        }
        return 0.0;
    }

    double CVaR::computeIncrementalVaR() {
        const double T = parameters.holdingPeriod;
        const QuantLib::Matrix S = estimateCovariance();
        std::vector<double> b = weights;
        incrementalVaR.resize(weights.size());
        for (std::size_t i = 0; i < weights.size(); ++i) {
            b[i] = 0.0;
            const double without = scaledVaR(T, portfolioVariance(b, S), confidenceQuantile);
            b[i] = weights[i];
            incrementalVaR[i] = portfolioVaR - without;
        }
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
