// The pricing-engine factory: registered kinds and refusals.

#include "fixtures.hpp"

#include <riskframework/engineFactory.hpp>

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

        using EngineFactoryTest = FrameworkTest;

        TEST_F(EngineFactoryTest, RefusesUnknownEnginesAndUnsuitableMarketData) {
            auto curve = boost::make_shared<MarketDataObjectYieldCurve>(
                eur, linearZeroCurve(0.02, 0.001), nodes);
            auto other = boost::make_shared<OtherMarketData>(eur);
            auto bondEngine = boost::make_shared<DiscountingBondEngine>();

            // One refusal: the label printed on failure, the two arguments for the factory and the
            // text expected in the error.
            struct Case {
                const char* what;
                boost::shared_ptr<PricingEngine> engine;
                boost::shared_ptr<MarketDataObject> data;
                const char* message;
            };
            const char* notRegistered = "EngineFactory: Pricing engine not registered yet";
            // Matched as a substring of the thrown message, so the spelling has to stay the same
            // as in the factory.
            const char* noSetUp =
                "Some problem has occured in setting up a tweaked pricing engine.";
            // The third case has both an unknown engine and unsuitable data; expecting the
            // engine's message fixes the order in which the factory checks its arguments.
            const std::vector<Case> cases{
                {"no engine", nullptr, curve, notRegistered},
                {"unknown engine", boost::make_shared<OtherBondEngine>(), curve, notRegistered},
                {"unknown engine before unsuitable data", boost::make_shared<OtherBondEngine>(),
                 other, notRegistered},
                {"other market data", bondEngine, other, noSetUp},
                {"no market data", bondEngine, nullptr, noSetUp},
            };
            for (const Case& c : cases) {
                // Each case uses a new factory. The matcher also fails if nothing is thrown or the
                // exception is not a QuantLib error.
                EXPECT_THAT([&] { EngineFactory().create(c.engine, c.data); },
                            ThrowsMessage<Error>(HasSubstr(c.message)))
                    << c.what;
            }
        }

        TEST_F(EngineFactoryTest, BondEnginePricesOffTheDerivedZeroCurve) {
            // source zero rate rises linearly from 1% to 4% over three years, then stays flat
            const Date kink = referenceDate() + Period(3, Years);
            auto source = boost::make_shared<ZeroCurve>(
                std::vector<Date>{referenceDate(), kink, referenceDate() + Period(40, Years)},
                std::vector<Rate>{0.01, 0.04, 0.04}, Actual365Fixed(), TARGET());
            // The nodes leave out the three-year kink on purpose: a curve through 1Y and 5Y alone
            // cuts the corner, so its rate at three years differs from the source's.
            auto curve = boost::make_shared<MarketDataObjectYieldCurve>(
                eur, source, std::vector<Period>{Period(1, Years), Period(5, Years)});

            auto original =
                boost::make_shared<DiscountingBondEngine>(Handle<YieldTermStructure>(source));
            auto engine = boost::dynamic_pointer_cast<DiscountingBondEngine>(
                EngineFactory().create(original, curve));
            ASSERT_TRUE(engine);
            // The factory must hand back a new engine, leaving the original on its source curve.
            // The next check compares pointers, so an equal copy of the derived curve would not
            // pass.
            EXPECT_NE(engine, original);
            EXPECT_EQ(engine->discountCurve().currentLink(), curve->zeroCurve());

            // closed form: the derived curve interpolates linearly between the 1Y and 5Y nodes
            const Date d1 = nodeDate(Period(1, Years)), d5 = nodeDate(Period(5, Years));
            const Real t1 = yearsTo(d1), t5 = yearsTo(d5), tk = yearsTo(kink);
            // The one-year rate is about 2% and the five-year rate 4%, so halfway between, at
            // three years, the derived rate is about 3% where the source has 4%.
            const Rate r1 = 0.01 + 0.03 * t1 / tk, r5 = 0.04;
            const Real t = tk;
            const Rate r = r1 + (r5 - r1) * (t - t1) / (t5 - t1);

            // The bond matures at the kink, where the curves differ clearly: about 91.4 off the
            // derived curve and 88.7 off the source. An engine left on the wrong curve would miss
            // by far more than the tolerance.
            auto bond = zeroCouponBond(kink);
            bond->setPricingEngine(engine);
            EXPECT_NEAR(bond->NPV(), 100.0 * std::exp(-r * t), 1e-10);
            bond->setPricingEngine(original);
            EXPECT_NEAR(bond->NPV(), 100.0 * std::exp(-0.04 * t), 1e-10);
        }

    }
}
