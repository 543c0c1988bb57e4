/*
 * Turns a position's sensitivities to a list of risk factors into one loss figure under a normal
 * distribution. The constructors check the scalar input and the pointers once; valueAtRisk() then
 * checks the matrix size, collects the sensitivities, sums the quadratic form and scales its
 * square root by the normal quantile. Nothing is cached, so each call asks every factor for its
 * sensitivity again.
 */
#include <riskframework/riskmetrics_var.hpp>

#include <ql/errors.hpp>
#include <ql/math/distributions/normaldistribution.hpp>

#include <cmath>
#include <utility>

namespace quorvex {

    using namespace QuantLib;

    PVaR::PVaR(const Currency& currency, boost::shared_ptr<VaRPosition> position, Real confidence)
    : currency_(currency), position_(std::move(position)), confidence_(confidence) {
        // Tests the member, since the parameter has been moved from.
        QL_REQUIRE(position_, "no position given to the value-at-risk");
        // A NaN level fails these comparisons and is rejected too.
        QL_REQUIRE(confidence_ > 0.0 && confidence_ < 1.0,
                   "confidence level (" << confidence_
                                        << ") must be a probability strictly between 0 and 1");
    }

    RiskMetricsVaR::RiskMetricsVaR(Currency& currency, boost::shared_ptr<VaRPosition> position,
                                   Real confidence,
                                   std::vector<boost::shared_ptr<RiskFactor>> riskFactors,
                                   Matrix covariance)
    : PVaR(currency, std::move(position), confidence), riskFactors_(std::move(riskFactors)),
      covariance_(std::move(covariance)) {
        QL_REQUIRE(currency.code() == "EUR", "just a single currency (EUR) supported");
        for (Size i = 0; i < riskFactors_.size(); ++i)
            QL_REQUIRE(riskFactors_[i], "risk factor " << i << " is null");
    }

    std::vector<Real> RiskMetricsVaR::sensitivities() const {
        std::vector<Real> result;
        result.reserve(riskFactors_.size());
        for (const auto& factor : riskFactors_)
            result.push_back(factor->sensitivity(position()));
        return result;
    }

    Real RiskMetricsVaR::valueAtRisk() const {
        const Size n = riskFactors_.size();
        // Matrix access is unchecked in release builds of QuantLib; check the
        // first index the loop below would read out of range.
        QL_REQUIRE(covariance_.rows() >= n, "row index ("
                                                << covariance_.rows() << ") must be less than "
                                                << covariance_.rows()
                                                << ": matrix cannot be accessed out of range");
        QL_REQUIRE(covariance_.columns() >= n,
                   "column index (" << covariance_.columns() << ") must be less than "
                                    << covariance_.columns()
                                    << ": matrix cannot be accessed out of range");

        const std::vector<Real> s = sensitivities();
        Real variance = 0.0;
        // The matrix is taken as symmetric, so each pair below the diagonal counts twice. With s =
        // (100, 200), variances 0.0004 and 0.0009 and covariance 0.0001, the sum is 4 + 36 + 4 =
        // 44.
        for (Size i = 0; i < n; ++i) {
            variance += s[i] * s[i] * covariance_[i][i];
            for (Size j = 0; j < i; ++j)
                variance += 2.0 * s[i] * s[j] * covariance_[i][j];
        }
        // About 2.326 at a level of 0.99, which turns the sum of 44 above into 6.633 * 2.326 =
        // 15.43. Below 0.5 the quantile is negative, and so is a nonzero result.
        const Real z = InverseCumulativeNormal(0.0, 1.0)(confidence());
        return std::sqrt(variance) * z;
    }

}
