// The parametric standard figures: Gaussian VaR and ES with their Euler
// decomposition, from the sample, the EWMA or the shrinkage covariance,
// about a zero mean or the mean P&L. Everything goes through the P&L
// series, so that no positions-by-positions matrix is formed: (Sv)_i is
// the weighted covariance of r_i with the P&L.

#include <calculator/normalquantile.hpp>
#include <calculator/pool.hpp>
#include <calculator/standardmodels.hpp>

#include <ql/math/distributions/normaldistribution.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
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
            // each observation summed over the positions in their order
            forEachBlock(y.size(), grainFor(r.positions()),
                         [&](std::size_t begin, std::size_t end) {
                             for (std::size_t i = 0; i < r.positions(); ++i) {
                                 const double v = inputs.values[i], c = w.centres[i];
                                 const double* row = r.row(i);
                                 for (std::size_t t = begin; t < end; ++t)
                                     y[t] += v * (row[t] - c);
                             }
                         });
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
        const auto position = [&](std::size_t i) {
            const RowMoments m = rowMoments(inputs, w, y, i);
            StandardPosition& pos = f.positions[i];
            const double v = pos.value, own = T * v * meanOf(i);
            const double covariance = blend.keep * m.covariance + blend.lift * v;
            const double without = blend.keep * m.varianceWithout + blend.lift * (squares - v * v);
            pos.volatility = std::sqrt(blend.keep * m.variance + blend.lift);
            pos.marginalVaR = -T * meanOf(i) + rootT * z * covariance / sigma;
            pos.componentVaR = v * pos.marginalVaR;
            pos.componentES = -own + v * rootT * covariance / sigma * tail;
            pos.standaloneVaR = -own + rootT * z * std::abs(v) * pos.volatility;
            pos.incrementalVaR =
                f.var - (-(drift - own) + rootT * z * std::sqrt(std::max(without, 0.0)));
        };
        forEachBlock(f.positions.size(), grainFor(3 * y.size()),
                     [&](std::size_t begin, std::size_t end) {
                         for (std::size_t i = begin; i < end; ++i)
                             position(i);
                     });
        completeFigures(f, true);
        return f;
    }

    namespace {

        constexpr std::size_t tileSize = 64;   // observations per side of a tile
        constexpr std::size_t blockSize = 4;   // entries per side of a block held in registers
        constexpr std::size_t chunkSize = 128; // positions whose panels stay in cache together

        /*! The centred returns of observations [first, first + count) of every
            position, packed for the blocks: for each group of blockSize
            observations, the positions in order, blockSize values each; zeros
            beyond count.
        */
        void fillPanel(const ReturnMatrix& r, const std::vector<double>& means, std::size_t first,
                       std::size_t count, std::vector<double>& panel) {
            const std::size_t n = r.positions();
            std::fill(panel.begin(), panel.end(), 0.0);
            for (std::size_t i = 0; i < n; ++i) {
                const double* row = r.row(i) + first;
                for (std::size_t t = 0; t < count; ++t)
                    panel[(t / blockSize * n + i) * blockSize + t % blockSize] = row[t] - means[i];
            }
        }

        //! four doubles that the compiler keeps in vector registers
        typedef double Quad __attribute__((vector_size(32)));

        /*! tile[t][s] = sum_i left[i][t] right[i][s], blockSize x 2 blockSize
            entries at a time with their sums held in registers over a chunk
            of positions. Built for AVX2 as well where the platform chooses a
            function's version when it loads (neither uses fused multiply-add,
            so both give the same bits).
        */
#if defined(__GNUC__) && defined(__linux__) && defined(__x86_64__)
        __attribute__((target_clones("avx2", "default")))
#endif
        void
        multiplyPanels(const std::vector<double>& left, const std::vector<double>& right,
                       std::size_t n, std::vector<double>& tile) {
            std::fill(tile.begin(), tile.end(), 0.0);
            constexpr std::size_t blocks = tileSize / blockSize;
            for (std::size_t i0 = 0; i0 < n; i0 += chunkSize) {
                const std::size_t chunk = std::min(chunkSize, n - i0);
                for (std::size_t tb = 0; tb < blocks; ++tb) {
                    for (std::size_t sb = 0; sb < blocks; sb += 2) {
                        double* out = tile.data() + tb * blockSize * tileSize + sb * blockSize;
                        Quad c[blockSize][2];
                        for (std::size_t u = 0; u < blockSize; ++u)
                            std::memcpy(c[u], out + u * tileSize, sizeof c[u]);
                        const double* a = left.data() + (tb * n + i0) * blockSize;
                        const double* b0 = right.data() + (sb * n + i0) * blockSize;
                        const double* b1 = b0 + n * blockSize;
                        for (std::size_t i = 0; i < chunk; ++i) {
                            Quad x0, x1;
                            std::memcpy(&x0, b0, sizeof x0);
                            std::memcpy(&x1, b1, sizeof x1);
                            for (std::size_t u = 0; u < blockSize; ++u) {
                                const Quad au = {a[u], a[u], a[u], a[u]};
                                c[u][0] += au * x0;
                                c[u][1] += au * x1;
                            }
                            a += blockSize;
                            b0 += blockSize;
                            b1 += blockSize;
                        }
                        for (std::size_t u = 0; u < blockSize; ++u)
                            std::memcpy(out + u * tileSize, c[u], sizeof c[u]);
                    }
                }
            }
        }

    }

    Shrinkage shrinkageOf(const Inputs& inputs, const std::vector<double>& means) {
        const ReturnMatrix& r = inputs.returns;
        const std::size_t n = r.positions(), N = r.observations();
        // G = X X' for the centred returns X (N x n), one tile of the upper
        // triangle at a time: only the sums of its squares are kept
        constexpr std::size_t B = tileSize;
        std::vector<double> left(n * B), right(n * B), tile(B * B);
        double gram = 0.0, diagonal = 0.0, trace = 0.0;
        for (std::size_t t0 = 0; t0 < N; t0 += B) {
            const std::size_t bt = std::min(B, N - t0);
            fillPanel(r, means, t0, bt, left);
            for (std::size_t s0 = t0; s0 < N; s0 += B) {
                const std::size_t bs = std::min(B, N - s0);
                if (s0 == t0)
                    right = left;
                else
                    fillPanel(r, means, s0, bs, right);
                multiplyPanels(left, right, n, tile);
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
        // d^2 is a difference of two sums that agree when S_N is m I: what is
        // left of it within their rounding is no distance from the target
        double d2 = (norm - nd * s.target * s.target) / nd;
        if (d2 <= 64.0 * std::numeric_limits<double>::epsilon() * norm / nd)
            d2 = 0.0;
        const double b2bar = std::max(diagonal / (Nd * Nd) - norm / Nd, 0.0) / nd;
        const double b2 = std::min(b2bar, d2);
        s.intensity = b2 == 0.0 ? 0.0 : b2 / d2;
        return s;
    }

}
