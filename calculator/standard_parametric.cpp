// The parametric standard figures: Gaussian VaR and ES with their Euler
// decomposition, from the sample, the EWMA or the shrinkage covariance,
// about a zero mean or the mean P&L. Everything goes through the P&L
// series, so that no positions-by-positions matrix is formed: (Sv)_i is
// the weighted covariance of r_i with the P&L.

#include <calculator/normalquantile.hpp>
#include <calculator/standardmodels.hpp>

#include <ql/math/distributions/normaldistribution.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace quorvex::standard {

    namespace {

        /*! The returns about their centres (the means for the sample and the
            shrinkage covariance, zero for the EWMA one) and the weight of
            each observation in the second moments.
        */
        struct Weighting {
            std::vector<double> centres;
            std::vector<double> weights;
        };

        Weighting weightingOf(const Inputs& inputs, const StandardOptions& options) {
            const std::size_t N = inputs.returns.observations();
            Weighting w;
            if (options.ewmaLambda) {
                w.centres.assign(inputs.returns.positions(), 0.0);
                w.weights = ewmaWeights(N, *options.ewmaLambda);
                return w;
            }
            // the shrinkage estimator starts from the covariance over N
            const double divisor = options.covariance == Covariance::shrinkage
                                       ? static_cast<double>(N)
                                       : static_cast<double>(N) - 1.0;
            w.weights.assign(N, 1.0 / divisor);
            w.centres = meanReturns(inputs);
            return w;
        }

        //! y_t = sum_i v_i (r_{i,t} - c_i), the P&L about its centre
        std::vector<double> centredPnl(const Inputs& inputs, const Weighting& w) {
            const ReturnMatrix& r = inputs.returns;
            std::vector<double> y(r.observations(), 0.0);
            for (std::size_t i = 0; i < r.positions(); ++i) {
                const double v = inputs.values[i], c = w.centres[i];
                const double* row = r.row(i);
                for (std::size_t t = 0; t < y.size(); ++t)
                    y[t] += v * (row[t] - c);
            }
            return y;
        }

        //! (Sv)_i, S_ii and the P&L variance without position i, in one pass over row i
        struct RowMoments {
            double covariance = 0.0, variance = 0.0, varianceWithout = 0.0;
        };

        RowMoments rowMoments(const Inputs& inputs, const Weighting& w,
                              const std::vector<double>& y, std::size_t i) {
            const double* row = inputs.returns.row(i);
            const double v = inputs.values[i], c = w.centres[i];
            RowMoments m;
            for (std::size_t t = 0; t < y.size(); ++t) {
                const double d = row[t] - c, a = w.weights[t];
                const double rest = y[t] - v * d;
                m.covariance += a * d * y[t];
                m.variance += a * d * d;
                m.varianceWithout += a * rest * rest;
            }
            return m;
        }

        /*! S = keep S_N + lift I: the shrinkage covariance, and the plain
            one with keep 1 and lift 0.
        */
        struct Blend {
            double keep = 1.0, lift = 0.0;
        };

    }

    StandardFigures parametricFigures(const Inputs& inputs, const StandardOptions& options) {
        const double p = confidenceOf(inputs);
        const double T = inputs.holdingPeriod, rootT = std::sqrt(T);
        const double z = normalQuantile(p);
        const double tail = QuantLib::NormalDistribution()(z) / (1.0 - p);

        const Weighting w = weightingOf(inputs, options);
        const std::vector<double> y = centredPnl(inputs, w);
        StandardFigures f = emptyFigures(inputs, options);
        Blend blend;
        if (options.ewmaLambda) {
            f.covariance = Covariance::ewma;
            f.lambda = options.ewmaLambda;
        } else if (options.covariance == Covariance::shrinkage) {
            const Shrinkage shrinkage = shrinkageOf(inputs, w.centres);
            f.covariance = Covariance::shrinkage;
            f.shrinkageIntensity = shrinkage.intensity;
            blend.keep = 1.0 - shrinkage.intensity;
            blend.lift = shrinkage.intensity * shrinkage.target;
        }
        double squares = 0.0;
        for (const double v : inputs.values)
            squares += v * v;
        double variance = 0.0;
        for (std::size_t t = 0; t < y.size(); ++t)
            variance += w.weights[t] * y[t] * y[t];
        variance = blend.keep * variance + blend.lift * squares;
        const double sigma = std::sqrt(variance);

        // the mean P&L over the holding period, T sum_i v_i mu_i, when asked for
        std::vector<double> means;
        if (options.mean)
            means = options.ewmaLambda ? meanReturns(inputs) : w.centres;
        const auto meanOf = [&](std::size_t i) { return means.empty() ? 0.0 : means[i]; };
        double drift = 0.0;
        for (std::size_t i = 0; i < f.positions.size(); ++i)
            drift += T * inputs.values[i] * meanOf(i);

        f.pnlVolatility = sigma;
        f.var = -drift + rootT * z * sigma;
        f.expectedShortfall = -drift + rootT * sigma * tail;
        for (std::size_t i = 0; i < f.positions.size(); ++i) {
            const RowMoments m = rowMoments(inputs, w, y, i);
            StandardPosition& pos = f.positions[i];
            const double v = pos.value, own = T * v * meanOf(i);
            const double covariance = blend.keep * m.covariance + blend.lift * v;
            const double without =
                blend.keep * m.varianceWithout + blend.lift * (squares - v * v);
            pos.volatility = std::sqrt(blend.keep * m.variance + blend.lift);
            pos.marginalVaR = -T * meanOf(i) + rootT * z * covariance / sigma;
            pos.componentVaR = v * pos.marginalVaR;
            pos.componentES = -own + v * rootT * covariance / sigma * tail;
            pos.standaloneVaR = -own + rootT * z * std::abs(v) * pos.volatility;
            pos.incrementalVaR =
                f.var - (-(drift - own) + rootT * z * std::sqrt(std::max(without, 0.0)));
        }
        completeFigures(f, true);
        return f;
    }

    Shrinkage shrinkageOf(const Inputs& inputs, const std::vector<double>& means) {
        const ReturnMatrix& r = inputs.returns;
        const std::size_t n = r.positions(), N = r.observations();
        // G = X X' for the centred returns X (N x n), a tile of B x B at a time
        // over the upper triangle; each tile sums the rank-one updates of the
        // positions, four at a time
        constexpr std::size_t B = 64;
        std::vector<double> tile(B * B), left(4 * B), right(4 * B);
        double gram = 0.0, diagonal = 0.0, trace = 0.0;
        for (std::size_t t0 = 0; t0 < N; t0 += B) {
            const std::size_t bt = std::min(B, N - t0);
            for (std::size_t s0 = t0; s0 < N; s0 += B) {
                const std::size_t bs = std::min(B, N - s0);
                std::fill(tile.begin(), tile.end(), 0.0);
                for (std::size_t i = 0; i < n; i += 4) {
                    const std::size_t rows = std::min<std::size_t>(4, n - i);
                    std::fill(left.begin(), left.end(), 0.0);
                    std::fill(right.begin(), right.end(), 0.0);
                    for (std::size_t k = 0; k < rows; ++k) {
                        const double* row = r.row(i + k);
                        for (std::size_t t = 0; t < bt; ++t)
                            left[k * B + t] = row[t0 + t] - means[i + k];
                        for (std::size_t s = 0; s < bs; ++s)
                            right[k * B + s] = row[s0 + s] - means[i + k];
                    }
                    const double *r0 = right.data(), *r1 = r0 + B, *r2 = r1 + B, *r3 = r2 + B;
                    for (std::size_t t = 0; t < bt; ++t) {
                        const double a0 = left[t], a1 = left[B + t], a2 = left[2 * B + t],
                                     a3 = left[3 * B + t];
                        double* g = tile.data() + t * B;
                        for (std::size_t s = 0; s < bs; ++s)
                            g[s] += a0 * r0[s] + a1 * r1[s] + a2 * r2[s] + a3 * r3[s];
                    }
                }
                double squares = 0.0;
                for (std::size_t t = 0; t < bt; ++t)
                    for (std::size_t s = 0; s < bs; ++s)
                        squares += tile[t * B + s] * tile[t * B + s];
                gram += s0 == t0 ? squares : 2.0 * squares;
                if (s0 == t0) {
                    for (std::size_t t = 0; t < bt; ++t) {
                        const double g = tile[t * B + t];
                        trace += g;
                        diagonal += g * g;
                    }
                }
            }
        }
        const double Nd = static_cast<double>(N), nd = static_cast<double>(n);
        // ||S_N||_F^2 = ||G||_F^2 / N^2, tr S_N = tr G / N, and
        // sum_t ||x_t x_t' - S_N||_F^2 = sum_t G_tt^2 - N ||S_N||_F^2
        const double norm = gram / (Nd * Nd);
        Shrinkage s;
        s.target = trace / Nd / nd;
        const double d2 = std::max(norm - nd * s.target * s.target, 0.0) / nd;
        const double b2bar = std::max(diagonal / (Nd * Nd) - norm / Nd, 0.0) / nd;
        const double b2 = std::min(b2bar, d2);
        s.intensity = b2 == 0.0 ? 0.0 : b2 / d2;
        return s;
    }

}
