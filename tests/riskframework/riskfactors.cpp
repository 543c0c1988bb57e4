// Yield-curve risk factors: the tweak, position values, sensitivities and
// the engine put back on the instrument.

#include "fixtures.hpp"

#include <riskframework/riskfactors.hpp>
#include <riskframework/varposition.hpp>

#include <ql/pricingengines/bond/discountingbondengine.hpp>

#include <gmock/gmock.h>

#include <boost/make_shared.hpp>
#include <boost/pointer_cast.hpp>

#include <cmath>

namespace quorvex::test {
    namespace {

        using namespace QuantLib;
        using ::testing::HasSubstr;
        using ::testing::ThrowsMessage;

        // Drives yield-curve risk factors through tweak, valuation and sensitivity, and checks
        // each result against a closed form built from these two curve parameters. A factor
        // rebuilds a curve with one node's discount factor multiplied by (1 + h), prices a
        // position on it through a temporary engine, and divides the change in value by h. The
        // source curve, the closed-form rates and the directly built reference curve must take the
        // same a and b, or the comparisons lose their meaning.
        const Rate a = 0.02, b = 0.001;

        class RiskFactorTest : public FrameworkTest {
          protected:
            // Member initialisers run in declaration order: the source has to come before the
            // curve built from it, and the curve before the handle that wraps it.
            boost::shared_ptr<YieldTermStructure> source = linearZeroCurve(a, b);
            boost::shared_ptr<MarketDataObjectYieldCurve> curve =
                boost::make_shared<MarketDataObjectYieldCurve>(eur, source, nodes);
            Handle<MarketDataObject> handle{curve};

            // Sets the engine on the bond passed in, not on a copy, so a test that keeps its own
            // pointer to the bond sees the same engine as the position.
            boost::shared_ptr<VaRPosition> position(const boost::shared_ptr<Bond>& bond,
                                                    Real amount) {
                bond->setPricingEngine(
                    boost::make_shared<DiscountingBondEngine>(Handle<YieldTermStructure>(source)));
                return boost::make_shared<VaRPosition>(bond, eur, eur, amount);
            }

            // The cast gives null for a market data object of another type, so the check turns a
            // wrong result from tweak into an Error instead of a null dereference in the test.
            static boost::shared_ptr<MarketDataObjectYieldCurve>
            asYieldCurve(const boost::shared_ptr<MarketDataObject>& m) {
                auto y = boost::dynamic_pointer_cast<MarketDataObjectYieldCurve>(m);
                QL_REQUIRE(y, "not a yield-curve market data object");
                return y;
            }
        };

        TEST_F(RiskFactorTest, ConstructionFailures) {
            // The tenor is checked at construction: the fixture's curve has no 3Y node, so the
            // constructor itself throws.
            EXPECT_THAT([&] { RiskFactorYC(handle, Period(3, Years), 0.0001); },
                        ThrowsMessage<Error>(
                            HasSubstr("risk factor must be compatible with market data object")));
            EXPECT_THAT([&] { RiskFactorYC(Handle<MarketDataObject>(), Period(1, Years), 0.0001); },
                        ThrowsMessage<Error>(HasSubstr("empty Handle cannot be dereferenced")));
        }

        // With discount factor exp(-r t), lowering r by ln(1 + h)/t gives exp(-r t) (1 + h). The
        // 0.05 shift separates this from the first-order r - h/t, which would give a ratio of
        // exp(0.05) = 1.05127 instead of 1.05.
        TEST_F(RiskFactorTest, ShiftMovesOnlyTheNodeDiscountFactor) {
            // (1 + h) times the discount factor at the 2Y node, for rises and falls
            for (Real h : {0.0001, -0.0001, 0.05}) {
                RiskFactorYC factor(handle, Period(2, Years), h);
                auto tweaked = asYieldCurve(factor.tweak(curve, true));
                EXPECT_EQ(zeroDates(tweaked->zeroCurve()), zeroDates(curve->zeroCurve()));
                EXPECT_EQ(tweaked->nodes(), nodes);
                for (const Period& n : nodes) {
                    const Date d = nodeDate(n);
                    const Real ratio =
                        tweaked->zeroCurve()->discount(d) / curve->zeroCurve()->discount(d);
                    EXPECT_NEAR(ratio, n == Period(2, Years) ? 1.0 + h : 1.0, 1e-13)
                        << "shift " << h << ", node " << n;
                }
                // closed form of the node rate: r - ln(1 + h)/t
                const Date d2 = nodeDate(Period(2, Years));
                // Index 2 is the 2Y node because point 0 is the curve's start and point 1 the 1Y
                // node.
                EXPECT_NEAR(zeroRates(tweaked->zeroCurve())[2],
                            linearRate(a, b, d2) - std::log(1.0 + h) / yearsTo(d2), 1e-13);
            }
        }

        TEST_F(RiskFactorTest, UnshiftedOrForeignTenorTweakChangesNoNode) {
            RiskFactorYC factor(handle, Period(5, Years), 0.01);
            // The factor is built on the fixture's curve but tweaks whatever curve it is handed.
            // Having no 5Y node, this one must come back unchanged even when a shift is asked for,
            // without an error.
            auto foreign = boost::make_shared<MarketDataObjectYieldCurve>(
                eur, source, std::vector<Period>{Period(3, Years), Period(7, Years)});
            // unshifted, and shifted on a curve without the factor's 5Y node
            for (const auto& [base, shifted] :
                 {std::pair{curve, false}, std::pair{foreign, false}, std::pair{foreign, true}}) {
                auto tweaked = asYieldCurve(factor.tweak(base, shifted));
                const auto& expected = zeroRates(base->zeroCurve());
                const auto& rates = zeroRates(tweaked->zeroCurve());
                ASSERT_EQ(zeroDates(tweaked->zeroCurve()), zeroDates(base->zeroCurve()));
                // the first point is resampled at one day; the others are the nodes and beyond
                for (Size i = 1; i < rates.size(); ++i)
                    EXPECT_NEAR(rates[i], expected[i], 1e-14) << "point " << i;
            }
        }

        // A market data object that is not a yield curve comes back as the same pointer, and null
        // comes back as null, so a caller can pass mixed market data through one factor.
        TEST_F(RiskFactorTest, TweakLeavesOtherMarketDataAlone) {
            RiskFactorYC factor(handle, Period(5, Years), 0.01);
            auto other = boost::make_shared<OtherMarketData>(eur);
            EXPECT_EQ(factor.tweak(other, true), other);
            EXPECT_FALSE(factor.tweak(boost::shared_ptr<MarketDataObject>(), true));
        }

        // A shift of -1 makes the multiplier 1 + h equal to 0, whose logarithm is not finite. The
        // constructor accepts it; the check fires in tweak, and only when the shift is applied, so
        // the unshifted call still works.
        TEST_F(RiskFactorTest, RejectsAShiftThatMakesTheDiscountFactorNonPositive) {
            RiskFactorYC factor(handle, Period(5, Years), -1.0);
            EXPECT_THAT(
                [&] { factor.tweak(curve, true); },
                ThrowsMessage<Error>(HasSubstr("the shifted discount factor must be positive")));
            EXPECT_NO_THROW(factor.tweak(curve, false));
        }

        TEST_F(RiskFactorTest, ZeroCouponSensitivityIsItsValueAtItsOwnNode) {
            // A zero-coupon bond paying on the 2Y node date: the shift multiplies its
            // discount factor by (1 + h), so its sensitivity is its value (closed form),
            // and no other node moves its discount factor.
            const Date d2 = nodeDate(Period(2, Years));
            // A short position shows that the sign survives. With a discount factor of 0.96 the
            // value is -7 * 100 * 0.96 = -672; a shift of 0.0001 moves it by -0.0672, and dividing
            // by 0.0001 gives -672 again.
            const Real amount = -7.0;
            auto p = position(zeroCouponBond(d2), amount);
            const Real value = amount * 100.0 * std::exp(-linearRate(a, b, d2) * yearsTo(d2));
            for (const Period& n : nodes) {
                RiskFactorYC factor(handle, n, 0.0001);
                const Real s = factor.sensitivity(p);
                // The tolerance is wider than the one for the value below because the sensitivity
                // divides a difference of two values by h = 0.0001, which magnifies rounding error
                // ten thousand times.
                EXPECT_NEAR(s, n == Period(2, Years) ? value : 0.0, 1e-8) << "node " << n;
                EXPECT_NEAR(factor.positionValue(p, false), value, 1e-10) << "node " << n;
            }
        }

        TEST_F(RiskFactorTest, BondSensitivityToEachNode) {
            // Reference: the bond priced directly on zero curves through the closed-form
            // node rates of the source, the shifted node's rate less ln(1 + h)/t.  All
            // cash flows fall on or after the first node, where both curves agree.
            const Real h = 0.0001, amount = 10.0;
            auto bond = fixedRateBond(5);
            auto p = position(bond, amount);

            // A null pointer prices the unshifted curve; otherwise the node equal to the given
            // tenor gets the lower rate. Comparing tenors by value lets the caller pass the
            // address of its loop variable.
            auto directValue = [&](const Period* shifted) {
                std::vector<Date> dates{referenceDate()};
                std::vector<Rate> rates{a};
                for (const Period& n : nodes) {
                    const Date d = nodeDate(n);
                    Rate r = linearRate(a, b, d);
                    if (shifted != nullptr && n == *shifted)
                        r -= std::log(1.0 + h) / yearsTo(d);
                    dates.push_back(d);
                    rates.push_back(r);
                }
                // One more point ten years after the last node carries the source's rate there. It
                // is never shifted, so a shift of the last node fades out towards it.
                const Date beyond =
                    TARGET().advance(dates.back(), Period(10, Years), Following, false);
                dates.push_back(beyond);
                rates.push_back(linearRate(a, b, beyond));
                // A fresh bond is priced here because setting an engine on the position's own bond
                // would replace the one the factor is about to read and put back.
                auto direct = fixedRateBond(5);
                direct->setPricingEngine(
                    boost::make_shared<DiscountingBondEngine>(Handle<YieldTermStructure>(
                        boost::make_shared<ZeroCurve>(dates, rates, Actual365Fixed()))));
                return amount * direct->NPV();
            };

            const Real base = directValue(nullptr);
            for (const Period& n : nodes) {
                RiskFactorYC factor(handle, n, h);
                // The same one-sided difference with the same h as the factor uses, so the error
                // of a finite step is in both numbers and the tolerance need cover little more
                // than rounding.
                const Real expected = (directValue(&n) - base) / h;
                const Real s = factor.sensitivity(p);
                EXPECT_NEAR(s, expected, 1e-6) << "node " << n;
                if (n == Period(10, Years))
                    EXPECT_NEAR(s, 0.0, 1e-8); // no cash flow beyond the 5Y node
                else
                    EXPECT_GT(s, 0.0) << "node " << n; // a higher discount factor adds value
            }
        }

        // Valuing a position swaps the engine on an instrument that others may share. Comparing
        // pointers proves that the original engine is back, and the second NPV proves that the
        // bond is priced with it again and keeps no shifted result.
        TEST_F(RiskFactorTest, EngineIsPutBackAfterASuccessfulValuation) {
            auto bond = fixedRateBond(5);
            auto p = position(bond, 1.0);
            const auto original = p->pricingEngine();
            const Real npv = bond->NPV();
            RiskFactorYC factor(handle, Period(5, Years), 0.01);
            factor.positionValue(p, true);
            EXPECT_EQ(p->pricingEngine(), original);
            EXPECT_NEAR(bond->NPV(), npv, 1e-12);
        }

        TEST_F(RiskFactorTest, EngineIsPutBackAfterAFailedValuation) {
            // a curve with a single 1Y node ends eleven years out: a 15-year bond
            // cannot be priced on it, but can on the 40-year source
            auto shortCurve = boost::make_shared<MarketDataObjectYieldCurve>(
                eur, source, std::vector<Period>{Period(1, Years)});
            // The factor's own curve is the short one, so the rebuilt curve ends before the bond's
            // last payments whether or not it is shifted, and both passes of the loop below fail
            // inside the pricing.
            RiskFactorYC factor(Handle<MarketDataObject>(shortCurve), Period(1, Years), 0.01);
            auto bond = fixedRateBond(15);
            auto p = position(bond, 1.0);
            const auto original = p->pricingEngine();
            // Taken before the failures, and proof that the bond can be priced with its original
            // engine, so the errors below come from the short curve.
            const Real npv = bond->NPV();
            for (bool shifted : {false, true}) {
                EXPECT_THROW(factor.positionValue(p, shifted), Error);
                EXPECT_EQ(p->pricingEngine(), original);
                EXPECT_NEAR(bond->NPV(), npv, 1e-12);
            }
            // The sensitivity needs these valuations, so their error reaches the caller, and the
            // engine must be back on this path too.
            EXPECT_THROW(factor.sensitivity(p), Error);
            EXPECT_EQ(p->pricingEngine(), original);
        }

        TEST_F(RiskFactorTest, ValuationFailures) {
            // The factor keeps a handle that shares its link with this one, so relinking below
            // changes what the factor sees after it was built.
            RelinkableHandle<MarketDataObject> relinkable(curve);
            RiskFactorYC factor(relinkable, Period(1, Years), 0.0001);
            EXPECT_THAT([&] { factor.positionValue(boost::shared_ptr<VaRPosition>(), true); },
                        ThrowsMessage<Error>(HasSubstr("no position given")));
            auto bond = zeroCouponBond(nodeDate(Period(2, Years)));
            // The bond has no engine yet. This case must run before the last one, where position()
            // sets an engine on the same bond.
            auto noEngine = boost::make_shared<VaRPosition>(bond, eur, eur, 1.0);
            EXPECT_THAT([&] { factor.positionValue(noEngine, true); },
                        ThrowsMessage<Error>(
                            HasSubstr("EngineFactory: Pricing engine not registered yet")));
            // Emptying the link after construction shows that the handle is dereferenced again at
            // valuation, not just in the constructor.
            relinkable.linkTo(boost::shared_ptr<MarketDataObject>());
            EXPECT_THAT([&] { factor.positionValue(position(bond, 1.0), true); },
                        ThrowsMessage<Error>(HasSubstr("empty Handle cannot be dereferenced")));
        }

        // The shifted and unshifted values agree, so the quotient is 0/0, which is NaN in floating
        // point. No error is raised: a caller has to test the result with isfinite.
        TEST_F(RiskFactorTest, ZeroShiftGivesANonFiniteSensitivity) {
            RiskFactorYC factor(handle, Period(2, Years), 0.0);
            EXPECT_FALSE(std::isfinite(factor.sensitivity(position(fixedRateBond(5), 1.0))));
        }

    }
}
