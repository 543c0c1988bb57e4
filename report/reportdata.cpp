// The report's derived figures.

#include <report/reportdata.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace quorvex::cli::report {

    // Ranks positions and days, and derives losses and correlations from the position values and
    // return rows. Each function works from its arguments alone and returns a new vector, so no
    // call order is needed between them. Return rows are read with index 0 as the newest
    // observation, which the EWMA weights rely on. The rankings of positions and of days share one
    // pattern: an index vector is partially sorted, ties go to the lower index, and a NaN key is
    // mapped to a bottom value, since comparing NaN itself would break the strict ordering
    // std::partial_sort requires.
    std::vector<std::size_t> byContribution(const std::vector<StandardPosition>& positions,
                                            std::size_t top) {
        std::vector<std::size_t> order(positions.size());
        std::iota(order.begin(), order.end(), std::size_t(0));
        const auto size = [&](std::size_t i) {
            const double c = std::abs(positions[i].componentVaR);
            return std::isnan(c) ? -1.0 : c;
        };
        const auto larger = [&](std::size_t a, std::size_t b) {
            const double x = size(a), y = size(b);
            return x != y ? x > y : a < b;
        };
        // Without this cap, a `top` above the number of positions would put the sort's middle
        // iterator past the end.
        const std::size_t k = std::min(top, order.size());
        std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(k),
                          order.end(), larger);
        return order;
    }

    namespace {

        //! the weight of each observation, newest first: 1/(N-1), or the EWMA's (1-lambda) lambda^t
        std::vector<double> observationWeights(std::size_t n, std::optional<double> lambda) {
            // Without a decay, a single observation gets weight 0 rather than a division by zero;
            // its variance is then 0 and correlations() leaves NaN.
            std::vector<double> weights(n, n > 1 ? 1.0 / static_cast<double>(n - 1) : 0.0);
            if (lambda) {
                // With lambda 0.94 the weights run 0.06, 0.0564, 0.053016 and so on. They sum to 1
                // - lambda^n rather than 1, which the correlations do not notice: a common factor
                // cancels in the ratio.
                double w = 1.0 - *lambda;
                for (double& weight : weights) {
                    weight = w;
                    w *= *lambda;
                }
            }
            return weights;
        }

    }

    std::vector<double> correlations(const ReturnMatrix& returns,
                                     const std::vector<std::size_t>& rows,
                                     std::optional<double> lambda) {
        const std::size_t k = rows.size(), n = returns.observations();
        const std::vector<double> weights = observationWeights(n, lambda);
        std::vector<double> means(k, 0.0);
        // With a decay the means stay 0, so the deviations below are the returns themselves.
        if (!lambda && n > 0)
            for (std::size_t a = 0; a < k; ++a) {
                const double* r = returns.row(rows[a]);
                means[a] = std::accumulate(r, r + n, 0.0) / static_cast<double>(n);
            }

        std::vector<double> covariance(k * k, 0.0);
        // The matrix is symmetric, so b starts at a and each sum is stored twice: 25 rows take 325
        // sums instead of 625.
        for (std::size_t a = 0; a < k; ++a)
            for (std::size_t b = a; b < k; ++b) {
                const double *x = returns.row(rows[a]), *y = returns.row(rows[b]);
                double sum = 0.0;
                for (std::size_t t = 0; t < n; ++t)
                    sum += weights[t] * (x[t] - means[a]) * (y[t] - means[b]);
                covariance[a * k + b] = covariance[b * k + a] = sum;
            }

        std::vector<double> out(k * k, std::numeric_limits<double>::quiet_NaN());
        for (std::size_t a = 0; a < k; ++a)
            for (std::size_t b = 0; b < k; ++b) {
                // Variances 0.0004 and 0.0016 give a scale of 0.0008, so a covariance of 0.0006
                // becomes a correlation of 0.75.
                const double scale = std::sqrt(covariance[a * k + a] * covariance[b * k + b]);
                // The test also fails for a NaN scale, and the cell then keeps its initial NaN.
                // Rounding can push a ratio just beyond 1, hence the clamp and the exact 1 on the
                // diagonal.
                if (scale > 0.0 && std::isfinite(scale))
                    out[a * k + b] =
                        a == b ? 1.0 : std::clamp(covariance[a * k + b] / scale, -1.0, 1.0);
            }
        return out;
    }

    std::vector<double> scenarioLosses(const Inputs& inputs) {
        const ReturnMatrix& r = inputs.returns;
        std::vector<double> losses(r.observations(), 0.0);
        // If the return rows and the values differ in number, the surplus of either is ignored
        // rather than read out of bounds.
        const std::size_t n = std::min(r.positions(), inputs.values.size());
        for (std::size_t i = 0; i < n; ++i) {
            const double* row = r.row(i);
            for (std::size_t t = 0; t < losses.size(); ++t)
                losses[t] -= inputs.values[i] * row[t];
        }
        // Square-root-of-time scaling: over a holding period of 10, a one-interval loss of 1,000
        // becomes about 3,162.28.
        const double scale = std::sqrt(inputs.holdingPeriod);
        for (double& loss : losses)
            loss *= scale;
        return losses;
    }

    std::vector<WorstDay> worstDays(const Inputs& inputs, std::size_t days, std::size_t losers) {
        const ReturnMatrix& r = inputs.returns;
        const std::size_t n = std::min(r.positions(), inputs.values.size());
        std::vector<double> pnl(r.observations(), 0.0);
        for (std::size_t i = 0; i < n; ++i) {
            const double* row = r.row(i);
            for (std::size_t t = 0; t < pnl.size(); ++t)
                pnl[t] += inputs.values[i] * row[t];
        }
        std::vector<std::size_t> order(pnl.size());
        std::iota(order.begin(), order.end(), std::size_t(0));
        const auto loss = [&](std::size_t t) {
            const double l = -pnl[t];
            return std::isnan(l) ? -std::numeric_limits<double>::infinity() : l;
        };
        const std::size_t k = std::min(days, order.size());
        std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(k),
                          order.end(), [&](std::size_t a, std::size_t b) {
                              const double x = loss(a), y = loss(b);
                              return x != y ? x > y : a < b;
                          });
        std::vector<WorstDay> out;
        for (std::size_t d = 0; d < k; ++d) {
            WorstDay day;
            day.observation = order[d];
            // Adding 0.0 turns the -0.0 that negating a zero P&L gives into a plain 0.
            day.loss = -pnl[order[d]] + 0.0;
            for (std::size_t i = 0; i < n; ++i) {
                const double l = -inputs.values[i] * r(i, day.observation);
                // Gains, zeros and NaN all fail this test, so the comparator below sees only
                // positive numbers. A short position of -1,000 with a return of 0.02 enters with a
                // loss of 20.
                if (l > 0.0)
                    day.losers.emplace_back(i, l);
            }
            const std::size_t top = std::min(losers, day.losers.size());
            std::partial_sort(day.losers.begin(),
                              day.losers.begin() + static_cast<std::ptrdiff_t>(top),
                              day.losers.end(), [](const auto& a, const auto& b) {
                                  return a.second != b.second ? a.second > b.second
                                                              : a.first < b.first;
                              });
            // Only the first `top` entries are sorted; the rest are in no defined order and are
            // cut off here.
            day.losers.resize(top);
            out.push_back(std::move(day));
        }
        return out;
    }

}
