// Positions: currencies, value and the engine read back from the instrument.

#include "fixtures.hpp"

#include <riskframework/varposition.hpp>

#include <ql/currencies/america.hpp>
#include <ql/pricingengines/bond/discountingbondengine.hpp>

#include <gmock/gmock.h>

#include <boost/make_shared.hpp>

#include <cmath>

namespace quorvex::test {
    namespace {

        using namespace QuantLib;
        using ::testing::HasSubstr;
        using ::testing::ThrowsMessage;

        using PositionTest = FrameworkTest;

        // A position's value is the NPV its instrument gets from its own engine, times a signed
        // amount. With a discount factor of 0.96 the bond is worth 96, so amounts of 0, 2.5 and -3
        // give 0, 240 and -288; a short position has a negative value.
        TEST_F(PositionTest, ValueIsNpvTimesAmount) {
            const Rate a = 0.02, b = 0.001;
            const Date maturity = nodeDate(Period(2, Years));
            auto bond = zeroCouponBond(maturity);
            bond->setPricingEngine(boost::make_shared<DiscountingBondEngine>(
                Handle<YieldTermStructure>(linearZeroCurve(a, b))));
            // closed form: face times the discount factor at maturity
            const Real npv = 100.0 * std::exp(-linearRate(a, b, maturity) * yearsTo(maturity));
            for (Real amount : {0.0, 2.5, -3.0}) {
                VaRPosition position(bond, eur, eur, amount);
                EXPECT_NEAR(position.value(), npv * amount, 1e-10) << "amount " << amount;
                EXPECT_DOUBLE_EQ(position.amount(), amount);
            }
        }

        // The position refers to the caller's bond and looks the engine up on each call. It is
        // null until one is set, and an engine set later, through the position or on the bond,
        // shows up without rebuilding the position.
        TEST_F(PositionTest, ReadsTheEngineSetOnTheInstrument) {
            auto bond = zeroCouponBond(nodeDate(Period(2, Years)));
            VaRPosition position(bond, eur, eur, 1.0);
            EXPECT_FALSE(position.pricingEngine());

            auto engine = boost::make_shared<DiscountingBondEngine>(
                Handle<YieldTermStructure>(linearZeroCurve(0.02, 0.0)));
            position.instrument()->setPricingEngine(engine);
            EXPECT_EQ(position.pricingEngine(), engine);
            EXPECT_EQ(MyInstrument::engine(*bond), engine);
        }

        TEST_F(PositionTest, Failures) {
            USDCurrency usd;
            auto bond = zeroCouponBond(nodeDate(Period(2, Years)));
            const auto message = HasSubstr("just a single currency (EUR) supported");
            // Each currency is wrong in turn while the other is valid, so a constructor that
            // tested just one of them would fail here.
            EXPECT_THAT([&] { VaRPosition(bond, usd, eur, 1.0); }, ThrowsMessage<Error>(message));
            EXPECT_THAT([&] { VaRPosition(bond, eur, usd, 1.0); }, ThrowsMessage<Error>(message));
            EXPECT_THAT([&] { VaRPosition(boost::shared_ptr<Instrument>(), eur, eur, 1.0); },
                        ThrowsMessage<Error>(HasSubstr("no instrument given")));

            // an engine that computes no value
            bond->setPricingEngine(boost::make_shared<OtherBondEngine>());
            // Construction succeeds because it does not price anything; the engine's missing
            // result shows up on the first call of value().
            VaRPosition position(bond, eur, eur, 1.0);
            EXPECT_THAT([&] { position.value(); },
                        ThrowsMessage<Error>(HasSubstr("NPV not provided")));
        }

        TEST_F(PositionTest, HoldsItsOwnCopiesOfTheCurrencies) {
            auto bond = zeroCouponBond(nodeDate(Period(2, Years)));
            // Both currency objects die when the lambda returns. A position that stored references
            // to them would be left dangling, so the codes read below depend on the members being
            // copies.
            auto position = [&] {
                EURCurrency first, second;
                return VaRPosition(bond, first, second, 1.0);
            }();
            EXPECT_EQ(position.firstCurrency().code(), "EUR");
            EXPECT_EQ(position.secondCurrency().code(), "EUR");
        }

    }
}
