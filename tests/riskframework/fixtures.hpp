// Curves, bonds and stand-in classes shared by the framework's tests.

#ifndef quorvex_tests_riskframework_fixtures_hpp
#define quorvex_tests_riskframework_fixtures_hpp

#include <riskframework/marketdata.hpp>
#include <riskframework/riskfactors.hpp>

#include <ql/currencies/europe.hpp>
#include <ql/instruments/bond.hpp>
#include <ql/math/interpolations/linearinterpolation.hpp>
#include <ql/pricingengine.hpp>
#include <ql/termstructures/yield/zerocurve.hpp>
#include <ql/time/calendars/target.hpp>
#include <ql/time/daycounters/actual365fixed.hpp>

#include <gtest/gtest.h>

#include <boost/shared_ptr.hpp>

#include <vector>

namespace quorvex::test {

    using QuantLib::Date;
    using QuantLib::Period;
    using QuantLib::Rate;
    using QuantLib::Real;

    //! Friday 15 March 2024: the 1Y and 2Y nodes fall on a weekend and are rolled forward.
    Date referenceDate();

    //! The reference date advanced by \p tenor on the TARGET calendar, following.
    Date nodeDate(const Period& tenor);

    //! Act/365 year fraction from the reference date.
    Real yearsTo(const Date& d);

    //! Curve whose continuously compounded Act/365 zero rate is exactly a + b t.
    /*! Linear interpolation between two points reproduces a linear function,
        so the closed form holds at every date up to 40 years. */
    boost::shared_ptr<QuantLib::YieldTermStructure>
    linearZeroCurve(Rate a, Rate b, const QuantLib::Calendar& calendar = QuantLib::TARGET());

    //! The zero rate of linearZeroCurve at \p d.
    Rate linearRate(Rate a, Rate b, const Date& d);

    //! Zero-coupon bond of face 100 paying at \p maturity, issued at the reference date.
    boost::shared_ptr<QuantLib::Bond> zeroCouponBond(const Date& maturity);

    //! Annual 3% bond of face 100 over \p years years from the reference date (TARGET, following).
    boost::shared_ptr<QuantLib::Bond> fixedRateBond(QuantLib::Integer years);

    //! The zero rates held by a linearly interpolated zero curve.
    const std::vector<Rate>& zeroRates(const boost::shared_ptr<QuantLib::YieldTermStructure>& c);
    //! The dates of a linearly interpolated zero curve.
    const std::vector<Date>& zeroDates(const boost::shared_ptr<QuantLib::YieldTermStructure>& c);

    //! Market data of a kind that no risk factor or engine knows.
    class OtherMarketData : public MarketDataObject {
      public:
        explicit OtherMarketData(const QuantLib::Currency& currency) : MarketDataObject(currency) {}
        bool isCompatible(RiskFactor*) const override { return true; }
        boost::shared_ptr<MarketDataObject> tweak(boost::shared_ptr<RiskFactor>) override {
            return {};
        }
        void update() override {}
    };

    //! A risk factor that is not a yield-curve factor.
    class OtherRiskFactor : public RiskFactor {
      public:
        explicit OtherRiskFactor(const QuantLib::Handle<MarketDataObject>& data)
        : RiskFactor(data, 0.01) {}
        boost::shared_ptr<MarketDataObject> tweak(boost::shared_ptr<MarketDataObject> m,
                                                  bool) const override {
            return m;
        }
        Real sensitivity(boost::shared_ptr<VaRPosition>) const override { return 0.0; }
        Real positionValue(boost::shared_ptr<VaRPosition>, bool) const override { return 0.0; }
    };

    //! A bond engine of a kind that the engine factory does not know; it provides no NPV.
    class OtherBondEngine
    : public QuantLib::GenericEngine<QuantLib::Bond::arguments, QuantLib::Bond::results> {
      public:
        void calculate() const override {}
    };

    //! Sets the evaluation date to the reference date and restores the previous one.
    class FrameworkTest : public ::testing::Test {
      protected:
        FrameworkTest();
        ~FrameworkTest() override;

        QuantLib::EURCurrency eur;
        std::vector<Period> nodes{Period(1, QuantLib::Years), Period(2, QuantLib::Years),
                                  Period(5, QuantLib::Years), Period(10, QuantLib::Years)};

      private:
        Date saved_;
    };

}

#endif
