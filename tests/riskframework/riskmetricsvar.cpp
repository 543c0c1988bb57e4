// RiskMetrics value-at-risk from sensitivities and a covariance matrix.

#include "fixtures.hpp"

#include <riskframework/riskmetrics_var.hpp>

#include <ql/currencies/america.hpp>
#include <ql/pricingengines/bond/discountingbondengine.hpp>

#include <gmock/gmock.h>

#include <boost/make_shared.hpp>

#include <cmath>
#include <map>

namespace quorvex::test {
    namespace {

        using namespace QuantLib;
        using ::testing::HasSubstr;
        using ::testing::ThrowsMessage;

        // Checks value-at-risk as z * sqrt(s' C s), where z is the normal quantile of the
        // confidence level, s the position's sensitivities and C the covariance matrix. The
        // sensitivities come from yield-curve factors that reprice the bond, and the tests compare
        // them with values worked out from these curve parameters. Rows and columns of C follow
        // the order of the factor list, so the two must be kept in step.
        const Rate a = 0.02, b = 0.001;
        //! standard normal 99% quantile (tables); QuantLib's inverse is good to 1.15e-9
        const Real z99 = 2.3263478740408408;

        class RiskMetricsVaRTest : public FrameworkTest {
          protected:
            // Declared before the handle, whose initialiser reads it.
            boost::shared_ptr<YieldTermStructure> source = linearZeroCurve(a, b);
            Handle<MarketDataObject> handle{
                boost::make_shared<MarketDataObjectYieldCurve>(eur, source, nodes)};

            boost::shared_ptr<VaRPosition> position(const boost::shared_ptr<Bond>& bond,
                                                    Real amount) {
                bond->setPricingEngine(
                    boost::make_shared<DiscountingBondEngine>(Handle<YieldTermStructure>(source)));
                return boost::make_shared<VaRPosition>(bond, eur, eur, amount);
            }
            boost::shared_ptr<RiskFactor> factor(const Period& tenor) {
                // The step of 0.0001 hardly matters for cash flows on node dates: their value is
                // linear in the node's discount factor, so the difference quotient is exact up to
                // rounding.
                return boost::make_shared<RiskFactorYC>(handle, tenor, 0.0001);
            }
            // closed form: a cash flow paid on a node date has the value of that
            // cash flow as its sensitivity to the node, and none to the others
            std::vector<Real> closedFormSensitivities(const Bond& bond, Real amount) const {
                // Amounts are added per date because a bond's last coupon and its redemption are
                // separate cash flows on one day. A cash flow between two nodes would be dropped
                // without notice, so use this for bonds that pay on node dates only.
                std::map<Date, Real> paid;
                for (const auto& cf : bond.cashflows())
                    paid[cf->date()] += cf->amount();
                std::vector<Real> s;
                for (const Period& n : nodes) {
                    const Date d = nodeDate(n);
                    // Looking up a date without a payment inserts 0.0, so a node that the bond
                    // does not pay on gets a sensitivity of exactly zero.
                    s.push_back(amount * paid[d] * std::exp(-linearRate(a, b, d) * yearsTo(d)));
                }
                return s;
            }
        };

        TEST_F(RiskMetricsVaRTest, OneFactorIsZTimesSensitivityTimesVolatility) {
            // The volatility is sqrt(2.5e-5) = 0.005. With a discount factor of 0.96, s = -672 and
            // the result is 2.32635 * 672 * 0.005 = 7.8165: positive, although the position is
            // short.
            const Real amount = -7.0, c = 2.5e-5;
            auto bond = zeroCouponBond(nodeDate(Period(2, Years)));
            auto p = position(bond, amount);
            const Real s = closedFormSensitivities(*bond, amount)[1];
            // Guards the purpose of the test: with a positive s the absolute value in the expected
            // figure would prove nothing.
            ASSERT_LT(s, 0.0);
            RiskMetricsVaR var(eur, p, 0.99, {factor(Period(2, Years))}, Matrix(1, 1, c));
            const Real expected = z99 * std::fabs(s) * std::sqrt(c);
            // The tolerance is relative, and wide enough for the error of the library's inverse
            // normal as well as for that of the difference quotient.
            EXPECT_NEAR(var.valueAtRisk(), expected, 1e-8 * expected);
            EXPECT_NEAR(var.sensitivities().at(0), s, 1e-8 * std::fabs(s));
        }

        // The sum over no factors is zero and the 0 x 0 matrix is never indexed, so the result is
        // exactly 0 rather than an error.
        TEST_F(RiskMetricsVaRTest, NoFactorsGiveZero) {
            RiskMetricsVaR var(eur, position(fixedRateBond(5), 1.0), 0.99, {}, Matrix());
            EXPECT_EQ(var.valueAtRisk(), 0.0);
            EXPECT_TRUE(var.sensitivities().empty());
        }

        TEST_F(RiskMetricsVaRTest, QuadraticFormReadsOnlyTheLowerTriangle) {
            // a two-year bond pays on the 1Y and 2Y nodes only
            const Real amount = 10.0;
            auto bond = fixedRateBond(2);
            auto p = position(bond, amount);
            const std::vector<Real> s = closedFormSensitivities(*bond, amount);
            // Confirms that two factors are enough: nothing is paid at the third node.
            ASSERT_EQ(s[2], 0.0);

            // A correlation of 0.9 gives c21 = 0.9 * sqrt(4e-6 * 1.6e-5) = 7.2e-6. It enters the
            // expected sum twice, once for each side of the diagonal.
            const Real c11 = 4e-6, c22 = 1.6e-5, c21 = 0.9 * std::sqrt(c11 * c22);
            Matrix symmetric(2, 2), lower(2, 2);
            symmetric[0][0] = lower[0][0] = c11;
            symmetric[1][1] = lower[1][1] = c22;
            symmetric[1][0] = symmetric[0][1] = lower[1][0] = c21;
            lower[0][1] = 1.0e3; // never read
            const Real expected =
                z99 * std::sqrt(s[0] * s[0] * c11 + s[1] * s[1] * c22 + 2.0 * s[0] * s[1] * c21);

            const std::vector<boost::shared_ptr<RiskFactor>> factors{factor(Period(1, Years)),
                                                                     factor(Period(2, Years))};
            // Both matrices must give the same figure. Reading the 1.0e3 above the diagonal would
            // swamp the variances, which are of the order of 1e-5.
            for (const Matrix& m : {symmetric, lower}) {
                RiskMetricsVaR var(eur, p, 0.99, factors, m);
                EXPECT_NEAR(var.valueAtRisk(), expected, 1e-8 * expected);
                const std::vector<Real> computed = var.sensitivities();
                // Stops the test before the loop indexes a vector that is too short.
                ASSERT_EQ(computed.size(), 2U);
                for (Size i = 0; i < 2; ++i)
                    EXPECT_NEAR(computed[i], s[i], 1e-8 * s[i]) << "factor " << i;
                EXPECT_EQ(var.riskFactors(), factors);
            }
        }

        // The figure is not floored at zero: the quantile is 0 at a confidence of 0.5 and negative
        // below it, so a level of 0.01 returns the 0.99 figure with a minus sign.
        TEST_F(RiskMetricsVaRTest, ConfidenceLevelScalesThroughTheNormalQuantile) {
            auto p = position(fixedRateBond(5), 1.0);
            const Matrix c(1, 1, 1e-5);
            auto var = [&](Real confidence) {
                return RiskMetricsVaR(eur, p, confidence, {factor(Period(5, Years))}, c)
                    .valueAtRisk();
            };
            const Real at99 = var(0.99);
            EXPECT_TRUE(std::isfinite(at99));
            EXPECT_GT(at99, 0.0);
            EXPECT_NEAR(var(0.5), 0.0, 1e-12);
            // the quantile is odd about 0.5
            EXPECT_NEAR(var(0.01), -at99, 1e-8 * at99);
        }

        // The matrix is not checked for being positive semidefinite. A negative variance makes the
        // quadratic form negative, its square root is NaN, and that reaches the caller without an
        // exception.
        TEST_F(RiskMetricsVaRTest, NegativeVarianceIsNotANumber) {
            RiskMetricsVaR var(eur, position(fixedRateBond(5), 1.0), 0.99,
                               {factor(Period(5, Years))}, Matrix(1, 1, -1e-6));
            EXPECT_TRUE(std::isnan(var.valueAtRisk()));
        }

        TEST_F(RiskMetricsVaRTest, Failures) {
            USDCurrency usd;
            auto p = position(fixedRateBond(5), 1.0);
            const std::vector<boost::shared_ptr<RiskFactor>> two{factor(Period(1, Years)),
                                                                 factor(Period(2, Years))};
            EXPECT_THAT([&] { RiskMetricsVaR(usd, p, 0.99, two, Matrix(2, 2, 0.0)); },
                        ThrowsMessage<Error>(HasSubstr("just a single currency (EUR) supported")));
            EXPECT_THAT([&] { RiskMetricsVaR(eur, nullptr, 0.99, two, Matrix(2, 2, 0.0)); },
                        ThrowsMessage<Error>(HasSubstr("no position given")));
            EXPECT_THAT(
                [&] {
                    // The index in the message counts from zero, so 1 names the second factor.
                    RiskMetricsVaR(eur, p, 0.99, {two[0], nullptr}, Matrix(2, 2, 0.0));
                },
                ThrowsMessage<Error>(HasSubstr("risk factor 1 is null")));
            // The quantile is infinite at 0 and 1, so both ends are rejected. 99.0 stands for a
            // level given in percent, which has to be passed as 0.99.
            for (Real confidence : {0.0, 1.0, 99.0}) {
                EXPECT_THAT([&] { RiskMetricsVaR(eur, p, confidence, two, Matrix(2, 2, 0.0)); },
                            ThrowsMessage<Error>(
                                HasSubstr("must be a probability strictly between 0 and 1")))
                    << confidence;
            }

            // Built outside the expectation because the constructor accepts a matrix that does not
            // fit the factors; the mismatch surfaces when valueAtRisk reads row 1.
            RiskMetricsVaR fewRows(eur, p, 0.99, two, Matrix(1, 2, 1e-6));
            EXPECT_THAT(
                [&] { fewRows.valueAtRisk(); },
                ThrowsMessage<Error>(HasSubstr(
                    "row index (1) must be less than 1: matrix cannot be accessed out of range")));
            // With one column the lower triangle can still be read at [0][0] and [1][0]; the first
            // access to fail is the diagonal entry [1][1].
            RiskMetricsVaR fewColumns(eur, p, 0.99, two, Matrix(2, 1, 1e-6));
            EXPECT_THAT([&] { fewColumns.valueAtRisk(); },
                        ThrowsMessage<Error>(HasSubstr("column index (1) must be less than 1: "
                                                       "matrix cannot be accessed out of range")));
        }

    }
}
