// The Cornish-Fisher standard figures: the Gaussian quantile corrected for
// the skewness and excess kurtosis of the P&L, the modified ES of the
// Edgeworth density that goes with it, and the exact gradients of both in
// the position values.

#include <calculator/normalquantile.hpp>
#include <calculator/pool.hpp>
#include <calculator/standardmodels.hpp>

#include <ql/math/distributions/normaldistribution.hpp>

#include <cmath>
#include <memory>
#include <utility>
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
            CentredPnl c{std::vector<double>(N, 0.0), meanReturns(inputs)};
            // each observation summed over the positions in their order
            forEachBlock(N, observationGrain(r.positions()),
                         [&](std::size_t begin, std::size_t end) {
                             for (std::size_t i = 0; i < r.positions(); ++i) {
                                 const double* row = r.row(i);
                                 const double v = inputs.values[i];
                                 for (std::size_t t = begin; t < end; ++t)
                                     c.y[t] += v * (row[t] - c.means[i]);
                             }
                         });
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

    namespace {

        /*! The modified ES's expectation E_G = (1/alpha) times the integral
            of u f(u) up to g = q_cf, for the Edgeworth density f(u) =
            phi(u) [1 + s He3(u)/6 + k He4(u)/24 + s^2 He6(u)/72], with its
            derivatives in s and k (through g too).
        */
        struct TailExpectation {
            double value = 0.0, bySkew = 0.0, byKurtosis = 0.0;
        };

        TailExpectation tailExpectation(double g, double s, double k, double alpha, double gBySkew,
                                        double gByKurtosis) {
            // J_j = integral of u^j phi(u) up to g: J_1 = -phi(g), and
            // J_j = -g^(j-1) phi(g) + (j - 1) J_(j-2)
            const double density = QuantLib::NormalDistribution()(g);
            double J[8];
            J[0] = 0.5 * std::erfc(-g / std::sqrt(2.0));
            J[1] = -density;
            double power = 1.0; // g^(j-1)
            for (int j = 2; j < 8; ++j) {
                power *= g;
                J[j] = -power * density + (j - 1) * J[j - 2];
            }
            const double third = J[4] - 3.0 * J[2];
            const double fourth = J[5] - 6.0 * J[3] + 3.0 * J[1];
            const double sixth = J[7] - 15.0 * J[5] + 45.0 * J[3] - 15.0 * J[1];
            const double g2 = g * g, g4 = g2 * g2;
            const double he3 = g2 * g - 3.0 * g, he4 = g4 - 6.0 * g2 + 3.0;
            const double he6 = g4 * g2 - 15.0 * g4 + 45.0 * g2 - 15.0;
            // the integrand u f(u) at the upper limit
            const double byG =
                g * density * (1.0 + s * he3 / 6.0 + k * he4 / 24.0 + s * s * he6 / 72.0);
            TailExpectation e;
            e.value = (J[1] + s * third / 6.0 + k * fourth / 24.0 + s * s * sixth / 72.0) / alpha;
            e.bySkew = (byG * gBySkew + third / 6.0 + s * sixth / 36.0) / alpha;
            e.byKurtosis = (byG * gByKurtosis + fourth / 24.0) / alpha;
            return e;
        }

    }

    StandardFigures cornishFisherFigures(const Inputs& inputs, const StandardOptions& options) {
        const double p = confidenceOf(inputs);
        const double T = inputs.holdingPeriod, rootT = std::sqrt(T);
        const double q = -normalQuantile(p);
        CentredPnl c = centredPnl(inputs);
        const double N = static_cast<double>(c.y.size());
        const Moments m = momentsOf(c.y);
        const double s = m.m3 / std::pow(m.m2, 1.5);
        const double k = m.m4 / (m.m2 * m.m2) - 3.0;
        const double qcf = cornishFisherQuantile(q, s, k);
        const double sigma = std::sqrt(m.m2 * N / (N - 1.0));
        double drift = 0.0;
        if (options.mean)
            for (std::size_t i = 0; i < c.means.size(); ++i)
                drift += T * inputs.values[i] * c.means[i];

        // dq_cf/ds and dq_cf/dk; s and k are homogeneous of degree 0 in v
        const double q2 = q * q, q3 = q2 * q;
        const double bySkew = (q2 - 1.0) / 6.0 - (2.0 * q3 - 5.0 * q) * 2.0 * s / 36.0;
        const double byKurtosis = (q3 - 3.0 * q) / 24.0;
        const TailExpectation e = tailExpectation(qcf, s, k, 1.0 - p, bySkew, byKurtosis);

        StandardFigures f = emptyFigures(inputs, options);
        f.pnlVolatility = sigma;
        f.var = -drift - rootT * qcf * sigma;
        f.expectedShortfall = -drift - rootT * e.value * sigma;
        auto shared = std::make_shared<const CentredPnl>(std::move(c));
        const auto position = [=, &inputs, mean = options.mean](std::size_t i,
                                                               StandardPosition& pos) {
            const CentredPnl& pnl = *shared;
            const double* row = inputs.returns.row(i);
            double a = 0.0, b = 0.0, d3 = 0.0, squares = 0.0;
            for (std::size_t t = 0; t < pnl.y.size(); ++t) {
                const double d = row[t] - pnl.means[i], y = pnl.y[t];
                a += d * y;
                b += d * y * y;
                d3 += d * y * y * y;
                squares += d * d;
            }
            // derivatives of the central moments in v_i
            const double dm2 = 2.0 * a / N, dm3 = 3.0 * b / N, dm4 = 4.0 * d3 / N;
            const double ds = dm3 / std::pow(m.m2, 1.5) - 1.5 * m.m3 * dm2 / std::pow(m.m2, 2.5);
            const double dk = dm4 / (m.m2 * m.m2) - 2.0 * m.m4 * dm2 / (m.m2 * m.m2 * m.m2);
            const double dsigma = a / (N - 1.0) / sigma;
            const double drifting = mean ? T * pnl.means[i] : 0.0;
            pos.volatility = std::sqrt(squares / (N - 1.0));
            pos.marginalVaR =
                -drifting - rootT * ((bySkew * ds + byKurtosis * dk) * sigma + qcf * dsigma);
            pos.componentVaR = pos.value * pos.marginalVaR;
            pos.componentES =
                pos.value * (-drifting - rootT * ((e.bySkew * ds + e.byKurtosis * dk) * sigma +
                                                  e.value * dsigma));
        };
        setPositions(f, inputs, options, grainFor(8 * shared->y.size()), false, position);
        return f;
    }

}
