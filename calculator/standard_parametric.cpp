// The parametric standard figures: Gaussian VaR and ES with their Euler
// decomposition, from the sample or the EWMA covariance. Everything goes
// through the P&L series, so that no positions-by-positions matrix is
// formed: (Sv)_i is the weighted covariance of r_i with the P&L.

#include <calculator/standardmodels.hpp>

#include <ql/math/distributions/normaldistribution.hpp>

#include <cmath>
#include <vector>

namespace quorvex::standard {

    namespace {

        /*! The returns about their centres (the means for the sample
            covariance, zero for the EWMA one) and the weight of each
            observation in the second moments.
        */
        struct Weighting {
            std::vector<double> centres;
            std::vector<double> weights;
        };

        Weighting weightingOf(const Inputs& inputs, const StandardOptions& options) {
            const ReturnMatrix& r = inputs.returns;
            const std::size_t N = r.observations();
            Weighting w;
            w.centres.assign(r.positions(), 0.0);
            if (options.ewmaLambda) {
                w.weights = ewmaWeights(N, *options.ewmaLambda);
                return w;
            }
            w.weights.assign(N, 1.0 / (static_cast<double>(N) - 1.0));
            for (std::size_t i = 0; i < r.positions(); ++i) {
                double sum = 0.0;
                for (std::size_t t = 0; t < N; ++t)
                    sum += r(i, t);
                w.centres[i] = sum / static_cast<double>(N);
            }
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

    }

    StandardFigures parametricFigures(const Inputs& inputs, const StandardOptions& options) {
        const double p = confidenceOf(inputs);
        const double rootT = std::sqrt(inputs.holdingPeriod);
        const double z = QuantLib::InverseCumulativeNormal()(p);
        const double tail = QuantLib::NormalDistribution()(z) / (1.0 - p);

        const Weighting w = weightingOf(inputs, options);
        const std::vector<double> y = centredPnl(inputs, w);
        double variance = 0.0;
        for (std::size_t t = 0; t < y.size(); ++t)
            variance += w.weights[t] * y[t] * y[t];
        const double sigma = std::sqrt(variance);

        StandardFigures f = emptyFigures(inputs, Model::parametric);
        if (options.ewmaLambda) {
            f.covariance = Covariance::ewma;
            f.lambda = options.ewmaLambda;
        }
        f.pnlVolatility = sigma;
        f.var = rootT * z * sigma;
        f.expectedShortfall = rootT * sigma * tail;
        for (std::size_t i = 0; i < f.positions.size(); ++i) {
            const RowMoments m = rowMoments(inputs, w, y, i);
            StandardPosition& pos = f.positions[i];
            const double v = pos.value;
            pos.volatility = std::sqrt(m.variance);
            pos.marginalVaR = rootT * z * m.covariance / sigma;
            pos.componentVaR = v * pos.marginalVaR;
            pos.componentES = v * rootT * m.covariance / sigma * tail;
            pos.standaloneVaR = rootT * z * std::abs(v) * pos.volatility;
            pos.incrementalVaR = f.var - rootT * z * std::sqrt(m.varianceWithout);
        }
        completeFigures(f, true);
        return f;
    }

}
