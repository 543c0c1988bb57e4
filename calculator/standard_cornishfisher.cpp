// The Cornish-Fisher standard figures: the Gaussian quantile corrected for
// the skewness and excess kurtosis of the P&L, with the exact gradient of
// the VaR in the position values.

#include <calculator/standardmodels.hpp>

#include <ql/math/distributions/normaldistribution.hpp>

#include <cmath>
#include <vector>

namespace quorvex::standard {

    namespace {

        //! the centred P&L y_t = sum_i v_i (r_{i,t} - mean_i) and the positions' means
        struct CentredPnl {
            std::vector<double> y;
            std::vector<double> means;
        };

        CentredPnl centredPnl(const Inputs& inputs) {
            const ReturnMatrix& r = inputs.returns;
            const std::size_t N = r.observations();
            CentredPnl c{std::vector<double>(N, 0.0), std::vector<double>(r.positions(), 0.0)};
            for (std::size_t i = 0; i < r.positions(); ++i) {
                const double* row = r.row(i);
                double sum = 0.0;
                for (std::size_t t = 0; t < N; ++t)
                    sum += row[t];
                c.means[i] = sum / static_cast<double>(N);
                const double v = inputs.values[i];
                for (std::size_t t = 0; t < N; ++t)
                    c.y[t] += v * (row[t] - c.means[i]);
            }
            return c;
        }

        //! central moments m2, m3, m4 of the P&L, over N
        struct Moments {
            double m2 = 0.0, m3 = 0.0, m4 = 0.0;
        };

        Moments momentsOf(const std::vector<double>& y) {
            Moments m;
            for (const double d : y) {
                const double d2 = d * d;
                m.m2 += d2;
                m.m3 += d2 * d;
                m.m4 += d2 * d2;
            }
            const double N = static_cast<double>(y.size());
            m.m2 /= N;
            m.m3 /= N;
            m.m4 /= N;
            return m;
        }

    }

    StandardFigures cornishFisherFigures(const Inputs& inputs) {
        const double p = confidenceOf(inputs);
        const double rootT = std::sqrt(inputs.holdingPeriod);
        const double q = QuantLib::InverseCumulativeNormal()(1.0 - p);
        const CentredPnl c = centredPnl(inputs);
        const double N = static_cast<double>(c.y.size());
        const Moments m = momentsOf(c.y);
        const double s = m.m3 / std::pow(m.m2, 1.5);
        const double k = m.m4 / (m.m2 * m.m2) - 3.0;
        const double qcf = cornishFisherQuantile(q, s, k);
        const double sigma = std::sqrt(m.m2 * N / (N - 1.0));

        StandardFigures f = emptyFigures(inputs, Model::cornishFisher);
        f.pnlVolatility = sigma;
        f.var = -rootT * qcf * sigma;

        // dq_cf/ds and dq_cf/dk; s and k are homogeneous of degree 0 in v
        const double q2 = q * q, q3 = q2 * q;
        const double bySkew = (q2 - 1.0) / 6.0 - (2.0 * q3 - 5.0 * q) * 2.0 * s / 36.0;
        const double byKurtosis = (q3 - 3.0 * q) / 24.0;
        for (std::size_t i = 0; i < f.positions.size(); ++i) {
            const double* row = inputs.returns.row(i);
            double a = 0.0, b = 0.0, e = 0.0, squares = 0.0;
            for (std::size_t t = 0; t < c.y.size(); ++t) {
                const double d = row[t] - c.means[i], y = c.y[t];
                a += d * y;
                b += d * y * y;
                e += d * y * y * y;
                squares += d * d;
            }
            // derivatives of the central moments in v_i
            const double dm2 = 2.0 * a / N, dm3 = 3.0 * b / N, dm4 = 4.0 * e / N;
            const double ds = dm3 / std::pow(m.m2, 1.5) - 1.5 * m.m3 * dm2 / std::pow(m.m2, 2.5);
            const double dk = dm4 / (m.m2 * m.m2) - 2.0 * m.m4 * dm2 / (m.m2 * m.m2 * m.m2);
            const double dsigma = a / (N - 1.0) / sigma;
            StandardPosition& pos = f.positions[i];
            pos.volatility = std::sqrt(squares / (N - 1.0));
            pos.marginalVaR = -rootT * ((bySkew * ds + byKurtosis * dk) * sigma + qcf * dsigma);
            pos.componentVaR = pos.value * pos.marginalVaR;
        }
        completeFigures(f, false);
        return f;
    }

}
