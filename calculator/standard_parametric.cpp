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
#include <memory>
#include <utility>
#include <vector>

namespace quorvex::standard {

    namespace {

        //! row i's centre: zero unless centred, else its mean, kept or computed again (same bits)
        double centreOf(const Inputs& inputs, std::size_t i, bool centred,
                        const std::vector<double>& means) {
            return !centred ? 0.0 : means.empty() ? meanReturn(inputs, i) : means[i];
        }

        /*! The returns about their centres (the means for the sample and the
            shrinkage covariance, zero for the EWMA one) and the weight of
            each observation in the second moments.
        */
        struct Weighting {
            bool centred = true;
            //! the means, where the shrinkage or the mean P&L asks for them; empty otherwise
            std::vector<double> centres;
            std::vector<double> weights;
        };

        Weighting weightingOf(const Inputs& inputs, const StandardOptions& options) {
            const std::size_t N = inputs.returns.observations();
            Weighting w;
            if (options.ewmaLambda) {
                w.centred = false;
                w.weights = ewmaWeights(N, *options.ewmaLambda);
                return w;
            }
            // the shrinkage estimator starts from the covariance over N
            const double divisor = options.covariance == Covariance::shrinkage
                                       ? static_cast<double>(N)
                                       : static_cast<double>(N) - 1.0;
            w.weights.assign(N, 1.0 / divisor);
            if (options.covariance == Covariance::shrinkage || options.mean)
                w.centres = meanReturns(inputs);
            return w;
        }

        /*! y_t = sum_i v_i (r_{i,t} - c_i), the P&L about its centre. A
            book of few observations has few blocks of them, and each block
            computes the means it needs again rather than keeping one for
            each position; a longer history keeps them, since each block
            would compute them all again.
        */
        std::vector<double> centredPnl(const Inputs& inputs, Weighting& w) {
            const ReturnMatrix& r = inputs.returns;
            std::vector<double> y(r.observations(), 0.0);
            const std::size_t grain = observationGrain(r.positions());
            constexpr std::size_t blocksWithoutMeans = 4;
            if (w.centred && w.centres.empty() && y.size() > blocksWithoutMeans * grain)
                w.centres = meanReturns(inputs);
            // each observation summed over the positions in their order
            forEachBlock(y.size(), grain,
                         [&](std::size_t begin, std::size_t end) {
                             for (std::size_t i = 0; i < r.positions(); ++i) {
                                 const double v = inputs.values[i],
                                              c = centreOf(inputs, i, w.centred, w.centres);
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

        //! with c, the row's centre
        RowMoments rowMoments(const Inputs& inputs, const std::vector<double>& weights,
                              const std::vector<double>& y, std::size_t i, double c) {
            const double* row = inputs.returns.row(i);
            const double v = inputs.values[i];
            RowMoments m;
            for (std::size_t t = 0; t < y.size(); ++t) {
                const double d = row[t] - c, a = weights[t];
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

    namespace {

        /*! What each position's figures take from the portfolio's, with
            nothing kept per position but the means the mean P&L asks for:
            a row's centre is its mean, computed again, or zero.
        */
        struct ParametricState {
            std::vector<double> weights;
            bool centred = true; //!< about the means; about zero for the EWMA covariance
            std::vector<double> y;
            Blend blend;
            std::vector<double> means; //!< mu_i when the mean P&L is subtracted; empty otherwise
            double T = 0.0, rootT = 0.0, z = 0.0, tail = 0.0;
            double squares = 0.0, sigma = 0.0, drift = 0.0, var = 0.0;

            double meanOf(std::size_t i) const { return means.empty() ? 0.0 : means[i]; }

            void position(const Inputs& inputs, std::size_t i, StandardPosition& pos) const {
                const RowMoments m =
                    rowMoments(inputs, weights, y, i, centreOf(inputs, i, centred, means));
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
                    var - (-(drift - own) + rootT * z * std::sqrt(std::max(without, 0.0)));
            }
        };

    }

    StandardFigures parametricFigures(const Inputs& inputs, const StandardOptions& options) {
        const double p = confidenceOf(inputs);
        auto s = std::make_shared<ParametricState>();
        s->T = inputs.holdingPeriod;
        s->rootT = std::sqrt(s->T);
        s->z = normalQuantile(p);
        s->tail = QuantLib::NormalDistribution()(s->z) / (1.0 - p);

        Weighting w = weightingOf(inputs, options);
        s->y = centredPnl(inputs, w);
        const std::vector<double>& y = s->y;
        StandardFigures f = emptyFigures(inputs, options);
        if (options.ewmaLambda) {
            f.covariance = Covariance::ewma;
            f.lambda = options.ewmaLambda;
        } else if (options.covariance == Covariance::shrinkage) {
            const Shrinkage shrinkage = shrinkageOf(inputs, w.centres);
            f.covariance = Covariance::shrinkage;
            f.shrinkageIntensity = shrinkage.intensity;
            s->blend.keep = 1.0 - shrinkage.intensity;
            s->blend.lift = shrinkage.intensity * shrinkage.target;
        }
        for (const double v : inputs.values)
            s->squares += v * v;
        double variance = 0.0;
        for (std::size_t t = 0; t < y.size(); ++t)
            variance += w.weights[t] * y[t] * y[t];
        variance = s->blend.keep * variance + s->blend.lift * s->squares;
        s->sigma = std::sqrt(variance);

        // the mean P&L over the holding period, T sum_i v_i mu_i, when asked for
        if (options.mean)
            s->means = options.ewmaLambda ? meanReturns(inputs) : std::move(w.centres);
        for (std::size_t i = 0; i < inputs.returns.positions(); ++i)
            s->drift += s->T * inputs.values[i] * s->meanOf(i);
        s->centred = w.centred;
        s->weights = std::move(w.weights);
        w = Weighting();

        f.pnlVolatility = s->sigma;
        f.var = s->var = -s->drift + s->rootT * s->z * s->sigma;
        f.expectedShortfall = -s->drift + s->rootT * s->sigma * s->tail;
        setPositions(f, inputs, options, grainFor(3 * y.size()), true,
                     [s, &inputs](std::size_t i, StandardPosition& pos) {
                         s->position(inputs, i, pos);
                     });
        return f;
    }

    namespace {

        constexpr std::size_t tileSize = 64;   // entries per side of a tile of the Gram matrix
        constexpr std::size_t blockSize = 4;   // entries per side of a block held in registers
        constexpr std::size_t chunkSize = 128; // inner entries whose panels stay in cache together

        /*! The centred returns X packed once for the tiles of a Gram matrix
            along X's shorter side: X X' (observations by observations) when
            there are no more observations than positions, X' X (positions by
            positions) otherwise; both have the same sum of squares. The side
            goes in groups of blockSize; each group holds the inner entries in
            order, blockSize values each. Zeros fill the side up to a whole
            tile.
        */
        struct Panels {
            std::size_t side = 0, inner = 0;
            std::vector<double> values;
            //! the panel that starts at entry `first` (a multiple of blockSize) of the side
            const double* from(std::size_t first) const { return values.data() + first * inner; }
        };

        /*! alongObservations: X X' whatever the shape; lengths, when given,
            gets ||x_t||^2 for each observation, each a sum over the positions
            in order
        */
        Panels packedPanels(const ReturnMatrix& r, const std::vector<double>& means,
                            bool alongObservations = false,
                            std::vector<double>* lengths = nullptr) {
            const std::size_t n = r.positions(), N = r.observations();
            const bool byObservation = alongObservations || N <= n;
            Panels p;
            p.side = byObservation ? N : n;
            p.inner = byObservation ? n : N;
            const std::size_t padded = (p.side + tileSize - 1) / tileSize * tileSize;
            p.values.assign(padded * p.inner, 0.0);
            double* out = p.values.data();
            for (std::size_t i = 0; i < n; ++i) {
                const double* row = r.row(i);
                const double c = means[i];
                if (byObservation) {
                    // observation t of position i at ((t / 4) n + i) 4 + t % 4
                    for (std::size_t t0 = 0; t0 < N; t0 += blockSize) {
                        double* to = out + (t0 * n + i * blockSize);
                        const std::size_t count = std::min(blockSize, N - t0);
                        for (std::size_t u = 0; u < count; ++u)
                            to[u] = row[t0 + u] - c;
                    }
                } else {
                    // observation t of position i at ((i / 4) N + t) 4 + i % 4
                    double* to = out + (i / blockSize * blockSize * N + i % blockSize);
                    for (std::size_t t = 0; t < N; ++t)
                        to[t * blockSize] = row[t] - c;
                }
                if (lengths) {
                    double* length = lengths->data();
                    for (std::size_t t = 0; t < N; ++t)
                        length[t] += (row[t] - c) * (row[t] - c);
                }
            }
            return p;
        }

        //! four doubles that the compiler keeps in vector registers
        typedef double Quad __attribute__((vector_size(32)));

        /*! tile[a][b] = sum_k left[k][a] right[k][b] over the `inner` entries
            k of a tileSize x tileSize tile, Rows x 2 blockSize entries at a
            time with their sums held in registers over a chunk of inner
            entries. Each sum is taken in the inner entries' order, with no
            fused multiply-add, so that every version gives the same bits.
        */
        template <std::size_t Rows>
        inline __attribute__((always_inline)) void
        multiplyTile(const double* left, const double* right, std::size_t inner, double* tile) {
            std::fill(tile, tile + tileSize * tileSize, 0.0);
            constexpr std::size_t blocks = tileSize / blockSize;
            constexpr std::size_t groups = Rows / blockSize;
            for (std::size_t k0 = 0; k0 < inner; k0 += chunkSize) {
                const std::size_t chunk = std::min(chunkSize, inner - k0);
                for (std::size_t ab = 0; ab < blocks; ab += groups) {
                    for (std::size_t bb = 0; bb < blocks; bb += 2) {
                        double* out = tile + ab * blockSize * tileSize + bb * blockSize;
                        Quad c[Rows][2];
                        for (std::size_t u = 0; u < Rows; ++u)
                            std::memcpy(c[u], out + u * tileSize, sizeof c[u]);
                        const double* a[groups];
                        for (std::size_t g = 0; g < groups; ++g)
                            a[g] = left + ((ab + g) * inner + k0) * blockSize;
                        const double* b0 = right + (bb * inner + k0) * blockSize;
                        const double* b1 = b0 + inner * blockSize;
                        for (std::size_t k = 0; k < chunk; ++k) {
                            Quad x0, x1;
                            std::memcpy(&x0, b0 + k * blockSize, sizeof x0);
                            std::memcpy(&x1, b1 + k * blockSize, sizeof x1);
                            for (std::size_t g = 0; g < groups; ++g) {
                                for (std::size_t u = 0; u < blockSize; ++u) {
                                    const double e = a[g][k * blockSize + u];
                                    const Quad au = {e, e, e, e};
                                    c[g * blockSize + u][0] += au * x0;
                                    c[g * blockSize + u][1] += au * x1;
                                }
                            }
                        }
                        for (std::size_t u = 0; u < Rows; ++u)
                            std::memcpy(out + u * tileSize, c[u], sizeof c[u]);
                    }
                }
            }
        }

        typedef void (*TileKernel)(const double*, const double*, std::size_t, double*);

        void multiplyPlain(const double* left, const double* right, std::size_t inner,
                           double* tile) {
            multiplyTile<blockSize>(left, right, inner, tile);
        }

// the wider versions on Linux only: the Windows toolchain does not align the
// stack for the registers they spill
#if defined(__GNUC__) && defined(__x86_64__) && defined(__linux__)
        // AVX2 holds 4 x 8 sums in its 16 registers, AVX-512 8 x 8 in its 32
        __attribute__((target("avx2"))) void
        multiplyAvx2(const double* left, const double* right, std::size_t inner, double* tile) {
            multiplyTile<blockSize>(left, right, inner, tile);
        }

        __attribute__((target("avx512f,avx512vl"))) void
        multiplyAvx512(const double* left, const double* right, std::size_t inner, double* tile) {
            multiplyTile<2 * blockSize>(left, right, inner, tile);
        }
#endif

        //! the widest version the processor runs
        TileKernel tileKernel() {
#if defined(__GNUC__) && defined(__x86_64__) && defined(__linux__)
            __builtin_cpu_init();
            if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl"))
                return multiplyAvx512;
            if (__builtin_cpu_supports("avx2"))
                return multiplyAvx2;
#endif
            return multiplyPlain;
        }

        void multiplyPanels(const double* left, const double* right, std::size_t inner,
                            double* tile) {
            static const TileKernel kernel = tileKernel();
            kernel(left, right, inner, tile);
        }

        //! the tiles of a Gram matrix's upper triangle, row by row
        struct Tile {
            std::size_t first, second;
        };

        std::vector<Tile> upperTiles(std::size_t side) {
            std::vector<Tile> tiles;
            for (std::size_t a = 0; a < side; a += tileSize)
                for (std::size_t b = a; b < side; b += tileSize)
                    tiles.push_back({a, b});
            return tiles;
        }

        //! the sum of the squares of one tile's entries within the matrix
        double tileSquares(const Panels& p, const Tile& at, double* tile) {
            multiplyPanels(p.from(at.first), p.from(at.second), p.inner, tile);
            const std::size_t rows = std::min(tileSize, p.side - at.first);
            const std::size_t columns = std::min(tileSize, p.side - at.second);
            double squares = 0.0;
            for (std::size_t a = 0; a < rows; ++a)
                for (std::size_t b = 0; b < columns; ++b)
                    squares += tile[a * tileSize + b] * tile[a * tileSize + b];
            return squares;
        }

    }

    Shrinkage shrinkageOf(const Inputs& inputs, const std::vector<double>& means) {
        const ReturnMatrix& r = inputs.returns;
        const std::size_t n = r.positions(), N = r.observations();
        // ||X X'||_F^2 = ||X' X||_F^2 for the centred returns X (N x n), from
        // the Gram matrix along the shorter side, one tile of its upper
        // triangle at a time: only each tile's sum of squares is kept, and
        // the sums are added in the tiles' order
        // and the diagonal of X X', ||x_t||^2, in the same pass
        std::vector<double> lengths(N, 0.0);
        const Panels panels = packedPanels(r, means, false, &lengths);
        const std::vector<Tile> tiles = upperTiles(panels.side);
        // each tile is a part of its own on the pool, whatever the threads
        std::vector<double> squares(tiles.size());
        runParts(tiles.size(), [&](std::size_t k) {
            std::vector<double> tile(tileSize * tileSize);
            squares[k] = tileSquares(panels, tiles[k], tile.data());
        });
        double gram = 0.0;
        for (std::size_t k = 0; k < tiles.size(); ++k)
            gram += tiles[k].first == tiles[k].second ? squares[k] : 2.0 * squares[k];
        double diagonal = 0.0, trace = 0.0;
        for (const double g : lengths) {
            trace += g;
            diagonal += g * g;
        }
        return shrinkageFrom(gram, diagonal, trace, n, N);
    }

    Shrinkage shrinkageFrom(double gram, double diagonal, double trace, std::size_t n,
                            std::size_t N) {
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

    namespace {

        /*! The entries of X X' within W - 1 of its diagonal, x_t the returns
            less a fixed shift, computed tileSize observations at a time as
            they are asked for, newest last.
        */
        class BandGram {
          public:
            BandGram(const ReturnMatrix& r, const std::vector<double>& shift, std::size_t window)
            : panels_(packedPanels(r, shift, true)), W_(window), N_(r.observations()),
              width_((tileSize + window - 1 + tileSize - 1) / tileSize * tileSize),
              rows_(tileSize * width_) {}

            //! p[lag] = x_t . x_(t - lag) for lag < W and lag <= t, times t oldest first
            const double* lags(std::size_t t) {
                // time t is column N - 1 - t of the returns, newest first, so
                // that x_(t - lag) is column N - 1 - t + lag
                const std::size_t k = N_ - 1 - t, first = k / tileSize * tileSize;
                if (first != block_)
                    fill(first);
                const std::size_t u = k - first;
                return rows_.data() + u * width_ + u;
            }

          private:
            //! rows [first, first + tileSize) of the band, the columns from first on
            void fill(std::size_t first) {
                block_ = first;
                const std::size_t end = std::min(first + tileSize + W_ - 1, panels_.side);
                // each tile of the rows a part of its own, writing its own columns
                runParts((end - first + tileSize - 1) / tileSize, [&](std::size_t k) {
                    const std::size_t b = first + k * tileSize;
                    std::vector<double> tile(tileSize * tileSize);
                    multiplyPanels(panels_.from(first), panels_.from(b), panels_.inner,
                                   tile.data());
                    for (std::size_t u = 0; u < tileSize; ++u)
                        std::copy(tile.data() + u * tileSize, tile.data() + (u + 1) * tileSize,
                                  rows_.data() + u * width_ + (b - first));
                });
            }

            Panels panels_;
            std::size_t W_, N_, width_;
            std::size_t block_ = std::numeric_limits<std::size_t>::max();
            std::vector<double> rows_;
        };

        /*! The Gram matrix of the W observations of a window in time order,
            x_t the returns less a fixed shift c (the whole history's means,
            from which a window's means depart little), with the sums the
            shrinkage needs; it slides by one observation at a time.
        */
        class WindowGram {
          public:
            WindowGram(const ReturnMatrix& r, const std::vector<double>& shift, std::size_t window)
            : band_(r, shift, window), n_(r.positions()), W_(window), gram_(window * window, 0.0),
              rowSums_(window, 0.0) {
                for (std::size_t t = 0; t < W_; ++t)
                    enter(t);
                recompute();
            }

            //! moves the window [first, first + W) one observation later
            void slide() {
                leave(first_);
                ++first_;
                enter(first_ + W_ - 1);
                // the running sums carry their rounding from step to step:
                // start afresh once a window has gone by
                if (first_ % W_ == 0)
                    recompute();
            }

            /*! The shrinkage of the window about its own means: with H the
                centring I - 11'/W, r = G1 and R = 1'G1, HGH has the sum of
                squares ||G||^2 - 2 ||r||^2 / W + R^2 / W^2, the diagonal
                G_tt - 2 r_t / W + R / W^2 and the trace tr G - R / W.
            */
            Shrinkage shrinkage() const {
                const double Wd = static_cast<double>(W_);
                double R = 0.0, rows = 0.0;
                for (const double sum : rowSums_) {
                    R += sum;
                    rows += sum * sum;
                }
                double trace = 0.0, diagonal = 0.0;
                for (std::size_t s = 0; s < W_; ++s) {
                    const double g = gram_[s * W_ + s] - 2.0 * rowSums_[s] / Wd + R / (Wd * Wd);
                    trace += g;
                    diagonal += g * g;
                }
                const double gram = squares_ - 2.0 * rows / Wd + R * R / (Wd * Wd);
                return shrinkageFrom(gram, diagonal, trace, n_, W_);
            }

          private:
            // time t sits in slot t % W of the matrix
            void leave(std::size_t t) {
                const std::size_t q = t % W_;
                double squares = 0.0;
                for (std::size_t s = 0; s < W_; ++s) {
                    const double g = gram_[s * W_ + q];
                    rowSums_[s] -= g;
                    squares += g * g;
                }
                // its row and its column, the diagonal entry once
                squares_ -= 2.0 * squares - gram_[q * W_ + q] * gram_[q * W_ + q];
            }

            //! t and the observations before it in the window
            void enter(std::size_t t) {
                const std::size_t q = t % W_, count = std::min(W_, t + 1);
                const double* g = band_.lags(t);
                double sum = g[0], squares = 0.0;
                gram_[q * W_ + q] = g[0];
                for (std::size_t lag = 1; lag < count; ++lag) {
                    const std::size_t s = (t - lag) % W_;
                    gram_[q * W_ + s] = gram_[s * W_ + q] = g[lag];
                    rowSums_[s] += g[lag];
                    sum += g[lag];
                    squares += g[lag] * g[lag];
                }
                rowSums_[q] = sum;
                squares_ += 2.0 * squares + g[0] * g[0];
            }

            void recompute() {
                squares_ = 0.0;
                for (std::size_t s = 0; s < W_; ++s) {
                    double sum = 0.0;
                    for (std::size_t u = 0; u < W_; ++u) {
                        const double g = gram_[s * W_ + u];
                        sum += g;
                        squares_ += g * g;
                    }
                    rowSums_[s] = sum;
                }
            }

            BandGram band_;
            std::size_t n_, W_;
            std::size_t first_ = 0;
            std::vector<double> gram_; // W x W
            double squares_ = 0.0;     // ||G||_F^2
            std::vector<double> rowSums_;
        };

    }

    std::vector<Shrinkage> windowShrinkages(const Inputs& inputs, std::size_t W) {
        const std::size_t N = inputs.returns.observations();
        WindowGram gram(inputs.returns, meanReturns(inputs), W);
        std::vector<Shrinkage> all(N - W);
        for (std::size_t j = 0; j < all.size(); ++j) {
            if (j > 0)
                gram.slide();
            all[j] = gram.shrinkage();
        }
        return all;
    }

}
