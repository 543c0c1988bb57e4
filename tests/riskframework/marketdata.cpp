// Yield-curve market data objects: the rebuild, its failures, notifications
// and the compatibility test.

#include "fixtures.hpp"

#include <riskframework/marketdata.hpp>
#include <riskframework/riskfactors.hpp>

#include <ql/quotes/simplequote.hpp>
#include <ql/termstructures/yield/flatforward.hpp>

#include <gmock/gmock.h>

#include <boost/make_shared.hpp>

namespace quorvex::test {
    namespace {

        using namespace QuantLib;
        using ::testing::AllOf;
        using ::testing::HasSubstr;
        using ::testing::ThrowsMessage;

        using MarketDataTest = FrameworkTest;

        // The same pair goes into linearZeroCurve and linearRate, so the expected rates stay in
        // step with the source curve if the numbers change.
        const Rate a = 0.02, b = 0.001;

        TEST_F(MarketDataTest, SingleNodeGivesThreePointCurve) {
            // 2Y from Friday 15 March 2024 is Sunday 15 March 2026, rolled to Monday
            MarketDataObjectYieldCurve curve(eur, linearZeroCurve(a, b), {Period(2, Years)});
            // Written as a literal, so the roll off the Sunday is checked without repeating the
            // calendar arithmetic.
            const Date node(16, March, 2026);
            // The extra point counts ten years from the rolled node, not from the reference date:
            // 16 March 2036 is a Sunday, so it lands on Monday 17 March 2036.
            const Date beyond = TARGET().advance(node, Period(10, Years), Following, false);
            // An ASSERT, because the loop below indexes three rates and must not run on a curve
            // with fewer points.
            ASSERT_EQ(zeroDates(curve.zeroCurve()),
                      (std::vector<Date>{referenceDate(), node, beyond}));

            // closed form of the source: the first point carries the one-day rate
            const std::vector<Rate> expected{linearRate(a, b, referenceDate() + 1),
                                             linearRate(a, b, node), linearRate(a, b, beyond)};
            // rates come back through discount factors: over one day the round-off
            // of -ln(df)/t is about 1e-16/t
            const std::vector<Rate>& rates = zeroRates(curve.zeroCurve());
            // One day is about 1/365 of a year, so the round-off at point 0 is near 1e-16 * 365,
            // or 4e-14, well inside the 1e-12 allowed.
            for (Size i = 0; i < expected.size(); ++i)
                EXPECT_NEAR(rates[i], expected[i], 1e-12) << "point " << i;

            // The rebuilt curve carries no calendar; code that has to place dates must ask the
            // market data object, which answers TARGET.
            EXPECT_TRUE(curve.zeroCurve()->calendar().empty());
            EXPECT_EQ(curve.calendar(), TARGET());
            EXPECT_EQ(curve.currency(), eur);
        }

        TEST_F(MarketDataTest, TenYearPointFollowsTheLatestNode) {
            MarketDataObjectYieldCurve curve(eur, linearZeroCurve(a, b), nodes);
            const std::vector<Date>& dates = zeroDates(curve.zeroCurve());
            // Two points more than nodes: the reference date in front and the point ten years past
            // the last node at the end.
            ASSERT_EQ(dates.size(), nodes.size() + 2);
            // Index i + 1 skips the reference date at position 0.
            for (Size i = 0; i < nodes.size(); ++i)
                EXPECT_EQ(dates[i + 1], nodeDate(nodes[i])) << nodes[i];
            // Relies on the fixture's node list ending at 10Y; with another last node the expected
            // date would have to start from that one.
            EXPECT_EQ(dates.back(), TARGET().advance(nodeDate(Period(10, Years)), Period(10, Years),
                                                     Following, false));
            EXPECT_EQ(curve.nodes(), nodes);
        }

        TEST_F(MarketDataTest, NegativeRatesAreAccepted) {
            // A rate of -0.5 % puts the discount factors above 1, at ten years about exp(0.05) =
            // 1.051, and they must still convert back to the same rate.
            auto source = boost::make_shared<FlatForward>(0, TARGET(), -0.005, Actual365Fixed());
            MarketDataObjectYieldCurve curve(eur, source, nodes);
            for (Rate r : zeroRates(curve.zeroCurve()))
                EXPECT_NEAR(r, -0.005, 1e-14);
        }

        TEST_F(MarketDataTest, RejectsNodesThatDoNotIncreaseAfterTheReferenceDate) {
            const std::vector<std::vector<Period>> cases{
                {Period(5, Years), Period(2, Years)},   // descending
                {Period(2, Years), Period(2, Years)},   // duplicate
                {Period(1, Years), Period(12, Months)}, // duplicate date
                {Period(0, Days)},                      // the reference date itself
            };
            for (const auto& badNodes : cases) {
                // The lambda does nothing but construct the object, so the error has to come out
                // of the constructor and not wait for the first use of the curve.
                EXPECT_THAT(
                    [&] { MarketDataObjectYieldCurve(eur, linearZeroCurve(a, b), badNodes); },
                    ThrowsMessage<Error>(HasSubstr("dates not sorted: ")))
                    << badNodes.front();
            }
        }

        TEST_F(MarketDataTest, ConstructionFailures) {
            EXPECT_THAT(
                [&] { MarketDataObjectYieldCurve(eur, linearZeroCurve(a, b), {}); },
                ThrowsMessage<Error>(HasSubstr("At least one risk metrics node must be provoded")));
            EXPECT_THAT(
                [&] {
                    // A null source must surface as QuantLib's error on an empty handle, not as a
                    // null dereference.
                    MarketDataObjectYieldCurve(eur, boost::shared_ptr<YieldTermStructure>(), nodes);
                },
                ThrowsMessage<Error>(HasSubstr("empty Handle cannot be dereferenced")));
            // a curve without a calendar cannot place the node dates
            auto noCalendar =
                boost::make_shared<FlatForward>(referenceDate(), 0.03, Actual365Fixed());
            // FlatForward built from a fixed date takes no calendar argument, so its calendar is
            // empty and fails as soon as a node date is asked of it.
            EXPECT_THAT([&] { MarketDataObjectYieldCurve(eur, noCalendar, nodes); },
                        ThrowsMessage<Error>(HasSubstr("no calendar implementation provided")));
        }

        TEST_F(MarketDataTest, RebuildsWhenTheSourceCurveChanges) {
            // The quote is held through a handle, so a new value travels from the quote to the
            // flat curve and on to the market data object observing it.
            auto quote = boost::make_shared<SimpleQuote>(0.03);
            auto source = boost::make_shared<FlatForward>(0, TARGET(), Handle<Quote>(quote),
                                                          Actual365Fixed());
            MarketDataObjectYieldCurve curve(eur, source, nodes);
            // Position 2 is the second node, read once at the old level to show that the later
            // values come from a rebuild.
            EXPECT_NEAR(zeroRates(curve.zeroCurve())[2], 0.03, 1e-14);
            // Nothing is called on the object between the change and the check; the notification
            // alone has to bring every point, the outer two included, to 5 %.
            quote->setValue(0.05);
            for (Rate r : zeroRates(curve.zeroCurve()))
                EXPECT_NEAR(r, 0.05, 1e-14);
        }

        TEST_F(MarketDataTest, RelinkingTheSourceHandleRebuilds) {
            RelinkableHandle<YieldTermStructure> source(linearZeroCurve(a, b));
            MarketDataObjectYieldCurve curve(eur, source, nodes);
            // Here the whole source curve is swapped instead of a value inside it, so the object
            // has to observe the handle and not just the curve it first pointed to.
            source.linkTo(boost::make_shared<FlatForward>(0, TARGET(), 0.05, Actual365Fixed()));
            for (Rate r : zeroRates(curve.zeroCurve()))
                EXPECT_NEAR(r, 0.05, 1e-14);

            // a failed rebuild reaches whoever notified, and the previous curve stays
            const boost::shared_ptr<YieldTermStructure> before = curve.zeroCurve();
            // QuantLib catches what observers throw while it notifies them and raises one error
            // afterwards, hence the two texts: its own wrapper and the message of the rebuild.
            EXPECT_THAT(
                [&] {
                    source.linkTo(
                        boost::make_shared<FlatForward>(referenceDate(), 0.07, Actual365Fixed()));
                },
                ThrowsMessage<Error>(AllOf(HasSubstr("could not notify one or more observers: "),
                                           HasSubstr("no calendar implementation provided"))));
            // The handle already points to the 7 % curve, yet the object keeps the very same curve
            // as before, still at 5 %: a rebuild must replace its state only once it has
            // succeeded.
            EXPECT_EQ(curve.zeroCurve(), before);
            EXPECT_EQ(curve.calendar(), TARGET());
            EXPECT_NEAR(zeroRates(curve.zeroCurve())[1], 0.05, 1e-14);
        }

        TEST_F(MarketDataTest, CompatibleWithYieldCurveFactorsOnItsNodes) {
            auto curve =
                boost::make_shared<MarketDataObjectYieldCurve>(eur, linearZeroCurve(a, b), nodes);
            Handle<MarketDataObject> handle(curve);
            // 12 months equals 1 year
            RiskFactorYC oneYear(handle, Period(12, Months), 0.0001);
            EXPECT_TRUE(curve->isCompatible(&oneYear));

            // a factor on another curve's 3Y node
            auto other = boost::make_shared<MarketDataObjectYieldCurve>(
                eur, linearZeroCurve(a, b), std::vector<Period>{Period(3, Years)});
            RiskFactorYC threeYears(Handle<MarketDataObject>(other), Period(3, Years), 0.0001);
            EXPECT_FALSE(curve->isCompatible(&threeYears));

            // Built on the same handle as the compatible factor, so the answer turns on the kind
            // of factor and not on the market data behind it.
            OtherRiskFactor notYieldCurve(handle);
            EXPECT_FALSE(curve->isCompatible(&notYieldCurve));
            EXPECT_FALSE(curve->isCompatible(nullptr));
        }

        TEST_F(MarketDataTest, UndecidableTenorComparisonRaises) {
            auto curve = boost::make_shared<MarketDataObjectYieldCurve>(
                eur, linearZeroCurve(a, b), std::vector<Period>{Period(1, Months)});
            // A month has 28 to 31 days, so 30D can be neither ordered against 1M nor called equal
            // to it, whereas 12M and 1Y convert exactly. The error comes from the factor's
            // constructor, before any tweak.
            EXPECT_THAT(
                [&] { RiskFactorYC(Handle<MarketDataObject>(curve), Period(30, Days), 0.01); },
                ThrowsMessage<Error>(HasSubstr("undecidable comparison between 1M and 30D")));
        }

        TEST_F(MarketDataTest, TweakHandsItselfToTheRiskFactor) {
            auto curve =
                boost::make_shared<MarketDataObjectYieldCurve>(eur, linearZeroCurve(a, b), nodes);
            auto factor = boost::make_shared<RiskFactorYC>(Handle<MarketDataObject>(curve),
                                                           Period(5, Years), 0.01);
            // Counted after the factor is made, because a handle on the curve can itself be an
            // owner; the second count then shows whether tweak left a reference behind.
            const long owners = curve.use_count();
            const auto tweaked =
                boost::dynamic_pointer_cast<MarketDataObjectYieldCurve>(curve->tweak(factor));
            ASSERT_TRUE(tweaked);
            // The tweak returns a new object and leaves the original as it was, which the ratio
            // below depends on.
            EXPECT_NE(tweaked, curve);
            EXPECT_EQ(curve.use_count(), owners);
            // the same as the factor's own shifted tweak: the 5Y discount factor rises by 1%
            const Date node = nodeDate(Period(5, Years));
            // The shift is relative: a discount factor of 0.90 becomes 0.909, which lowers the 5Y
            // zero rate by about ln(1.01) / 5, or 20bp.
            EXPECT_NEAR(tweaked->zeroCurve()->discount(node) / curve->zeroCurve()->discount(node),
                        1.01, 1e-13);

            EXPECT_THAT([&] { curve->tweak(boost::shared_ptr<RiskFactor>()); },
                        ThrowsMessage<Error>(HasSubstr("no risk factor given")));
            // Lives on the stack, so there is no shared_ptr that tweak could pass to the factor.
            MarketDataObjectYieldCurve unowned(eur, linearZeroCurve(a, b), nodes);
            EXPECT_THAT([&] { unowned.tweak(factor); },
                        ThrowsMessage<Error>(HasSubstr("must be owned by a boost::shared_ptr")));
        }

    }
}
