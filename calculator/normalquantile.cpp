// Phi^-1(p) = -sqrt(2) erfc^-1(2p). Both 2p and 2(1 - p) are exact in
// double precision for p in (0, 1/2] and [1/2, 1), so the inverse
// complementary error function is always taken in the tail it is accurate
// in, and the quantile's only error is that of erfc^-1 and the factor.

#include <calculator/normalquantile.hpp>

#include <ql/errors.hpp>

#include <boost/math/special_functions/erf.hpp>

namespace quorvex {

    double normalQuantile(double p) {
        QL_REQUIRE(p > 0.0 && p < 1.0,
                   "the normal quantile needs a probability strictly between 0 and 1, "
                       << p << " given");
        const double root2 = 1.4142135623730950488;
        if (p < 0.5)
            return -root2 * boost::math::erfc_inv(2.0 * p);
        return root2 * boost::math::erfc_inv(2.0 * (1.0 - p));
    }

}
