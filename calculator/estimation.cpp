// The moments of the returns and the result document's VaR measures.

#include <calculator/measures.hpp>
#include <calculator/moments.hpp>
#include <calculator/pool.hpp>

#include <ql/errors.hpp>
#include <ql/math/distributions/normaldistribution.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

namespace quorvex {

    namespace {

        /* One sample per observation interval, each of weight 1. The
           moments are summed in the same order, with the same operations,
           as sample statistics over vectors sum them, so they come out to
           the last bit; so do the failures and their order.
        */
        void estimateDeviations(const ReturnMatrix& r, Moments& moments) {
            const std::size_t n = r.positions(), N = moments.observations;
            const double count = static_cast<double>(N);
            moments.means.assign(n, 0.0);
            moments.deviations.assign(n, 0.0);
            if (n == 0)
                return;
            QL_REQUIRE(N != 0, "empty sample set");
            QL_REQUIRE(N > 1, "sample number <=1, unsufficient");
            // each series' moments on their own: the blocks change no bit
            forEachBlock(n, grainFor(2 * N), [&](std::size_t begin, std::size_t end) {
                for (std::size_t i = begin; i < end; ++i) {
                    const double* row = r.row(i);
                    double sum = 0.0;
                    for (std::size_t t = 0; t < N; ++t)
                        sum += row[t];
                    const double mean = sum / count;
                    double squares = 0.0;
                    for (std::size_t t = 0; t < N; ++t) {
                        const double d = row[t] - mean;
                        squares += d * d;
                    }
                    const double s2 = squares / count;
                    moments.means[i] = mean;
                    moments.deviations[i] = std::sqrt(s2 * count / (count - 1.0));
                }
            });
        }

        void estimateWeights(const Inputs& inputs, Moments& moments) {
            const std::size_t n = moments.means.size();
            moments.weights.resize(n);
            moments.portfolioValue = 0.0;
            for (std::size_t i = 0; i < n; ++i) {
                moments.weights[i] = inputs.values[i];
                moments.portfolioValue += moments.weights[i];
            }
            for (std::size_t i = 0; i < n; ++i)
                moments.weights[i] /= moments.portfolioValue;
            moments.portfolioMeanReturn = 0.0;
            moments.undiversifiedVolatility = 0.0;
            for (std::size_t i = 0; i < n; ++i) {
                moments.portfolioMeanReturn += moments.weights[i] * moments.means[i];
                moments.undiversifiedVolatility += moments.weights[i] * moments.deviations[i];
            }
        }

        /* A series whose returns differ from their mean by no more than the
           rounding of the logarithms they came from has no spread: its
           centred returns count as zero. Without this, rounding noise of
           a steadily growing price would show as a tiny VaR where the
           covariance matrix gives none. The prices are rebuilt backwards
           from the oldest one.
        */
        bool withoutSpread(const double* row, std::size_t N, double mean, double oldestPrice) {
            // a return that is not a number leaves the series as it is
            double spread = 0.0;
            for (std::size_t t = 0; t < N; ++t) {
                const double d = std::abs(row[t] - mean);
                if (!(d <= spread))
                    spread = d;
            }
            double logPrice = std::log(oldestPrice);
            double largest = std::abs(logPrice);
            for (std::size_t t = N; t-- > 0;) {
                logPrice += row[t];
                largest = std::max(largest, std::abs(logPrice));
            }
            const double rounding = 8.0 * std::numeric_limits<double>::epsilon() * largest;
            return spread <= rounding;
        }

        // the sum over the weights of the centred returns, per observation
        void estimatePortfolioReturns(const Inputs& inputs, Moments& moments) {
            const std::size_t n = moments.weights.size();
            const std::size_t N = n > 0 ? moments.observations : 0;
            std::vector<double>& y = moments.portfolioReturns;
            y.assign(N, 0.0);
            std::vector<char> flat(n, 0);
            forEachBlock(n, grainFor(2 * N), [&](std::size_t begin, std::size_t end) {
                for (std::size_t i = begin; i < end; ++i)
                    flat[i] = withoutSpread(inputs.returns.row(i), N, moments.means[i],
                                            inputs.oldestPrices[i]);
            });
            moments.flat.assign(flat.begin(), flat.end());
            // each observation summed over the positions in their order, as one pass would
            forEachBlock(N, observationGrain(n), [&](std::size_t begin, std::size_t end) {
                for (std::size_t i = 0; i < n; ++i) {
                    if (flat[i])
                        continue;
                    const double* r = inputs.returns.row(i);
                    const double mean = moments.means[i], w = moments.weights[i];
                    for (std::size_t t = begin; t < end; ++t)
                        y[t] += w * (r[t] - mean);
                }
            });
        }

    }

    Moments estimate(const Inputs& inputs) {
        const ReturnMatrix& r = inputs.returns;
        const std::size_t n = r.positions();
        QL_REQUIRE(inputs.values.size() >= n && inputs.oldestPrices.size() >= n,
                   "estimation needs " << n << " positions, " << inputs.values.size()
                                       << " values and " << inputs.oldestPrices.size()
                                       << " oldest prices were given");
        Moments moments;
        moments.observations = r.observations();
        QL_REQUIRE(n > 0 || moments.observations == 0, "sample error: end<=begin");
        estimateDeviations(r, moments);
        estimateWeights(inputs, moments);
        // without positions there is no sample weight to divide by
        QL_REQUIRE(n > 0, "sampleWeight=0, unsufficient");
        estimatePortfolioReturns(inputs, moments);
        return moments;
    }

    QuantLib::Matrix sampleCovariance(const Inputs& inputs, const Moments& moments) {
        const ReturnMatrix& r = inputs.returns;
        const std::size_t n = moments.weights.size();
        const std::size_t N = moments.observations;

        // The sample covariance as sample statistics over vectors form it:
        // the weighted sum of the samples' outer products over the weight
        // sum, less the outer product of the means, times N / (N - 1).
        QuantLib::Matrix S(n, n, 0.0);
        for (std::size_t t = 0; t < N; ++t) {
            for (std::size_t i = 0; i < n; ++i) {
                const double xi = r(i, t);
                double* row = S.row_begin(i);
                for (std::size_t j = 0; j < n; ++j)
                    row[j] += xi * r(j, t);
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

    namespace {

        double scaledVaR(double holdingPeriod, double variance, double quantile) {
            return std::sqrt(holdingPeriod) * (std::sqrt(variance) * quantile);
        }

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

        double quantileOf(double p) {
            // At exactly 0 and 1 the inverse normal would give the largest
            // double instead of failing.
            if (!(p > 0.0 && p < 1.0)) {
                std::ostringstream message;
                message.imbue(std::locale::classic());
                message << "InverseCumulativeNormal(" << p << ") undefined: must be 0 < x < 1";
                QL_FAIL(message.str());
            }
            const QuantLib::InverseCumulativeNormal inverseNormal(0.0, 1.0);
            return inverseNormal(p);
        }

        void marginalVaR(const Inputs& inputs, const Moments& moments, Measures& measures) {
            const double T = inputs.holdingPeriod, h = 0.01;
            const std::size_t n = moments.weights.size();
            measures.marginalVaR.resize(n);
            measures.componentVaR.resize(n);
            const std::size_t N = moments.portfolioReturns.size();
            forEachBlock(n, grainFor(N), [&](std::size_t begin, std::size_t end) {
                for (std::size_t i = begin; i < end; ++i) {
                    // weight i raised by h * w_i, the others as they are
                    const double w = moments.weights[i];
                    const double variance =
                        changedVariance(moments.portfolioReturns, inputs.returns.row(i),
                                        moments.means[i], h * w, moments.flat[i]);
                    const double bumped = scaledVaR(T, variance, measures.confidenceQuantile);
                    measures.marginalVaR[i] = (measures.portfolioVaR - bumped) / h;
                    measures.componentVaR[i] = measures.marginalVaR[i] * w;
                }
            });
        }

        void incrementalVaR(const Inputs& inputs, const Moments& moments, Measures& measures) {
            const double T = inputs.holdingPeriod;
            const std::size_t n = moments.weights.size();
            measures.incrementalVaR.resize(n);
            const std::size_t N = moments.portfolioReturns.size();
            forEachBlock(n, grainFor(N), [&](std::size_t begin, std::size_t end) {
                for (std::size_t i = begin; i < end; ++i) {
                    // the portfolio without position i
                    const double variance =
                        changedVariance(moments.portfolioReturns, inputs.returns.row(i),
                                        moments.means[i], -moments.weights[i], moments.flat[i]);
                    const double without = scaledVaR(T, variance, measures.confidenceQuantile);
                    measures.incrementalVaR[i] = measures.portfolioVaR - without;
                }
            });
        }

    }

    Measures measure(const Inputs& inputs, const Moments& moments) {
        const double p = inputs.confidenceLevel / 100.0;
        Measures measures;
        measures.portfolioVariance = sampleVariance(moments.portfolioReturns);
        measures.confidenceQuantile = quantileOf(p);
        const double z = measures.confidenceQuantile;
        measures.expectedShortfall = std::exp(-(z * z) / 2.0) * moments.undiversifiedVolatility /
                                     (std::sqrt(6.28318) * (1.0 - p));
        measures.portfolioVaR = scaledVaR(inputs.holdingPeriod, measures.portfolioVariance, z);
        marginalVaR(inputs, moments, measures);
        incrementalVaR(inputs, moments, measures);
        return measures;
    }

}
