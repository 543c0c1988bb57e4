/*
 * Builds the dates, curves and bonds that the framework's tests price, all measured from one fixed
 * reference date. Node dates, year fractions and curve end points derive from that date, so
 * closed-form expectations and library results share the same times. The test fixture sets the
 * global evaluation date to it and puts the old one back afterwards.
 */
#include "fixtures.hpp"

#include <ql/instruments/bonds/fixedratebond.hpp>
#include <ql/instruments/bonds/zerocouponbond.hpp>
#include <ql/settings.hpp>
#include <ql/time/schedule.hpp>

#include <boost/make_shared.hpp>
#include <boost/pointer_cast.hpp>

namespace quorvex::test {

    using namespace QuantLib;

    Date referenceDate() {
        return {15, March, 2024};
    }

    Date nodeDate(const Period& tenor) {
        return TARGET().advance(referenceDate(), tenor, Following, false);
    }

    Real yearsTo(const Date& d) {
        return Actual365Fixed().yearFraction(referenceDate(), d);
    }

    boost::shared_ptr<YieldTermStructure> linearZeroCurve(Rate a, Rate b,
                                                          const Calendar& calendar) {
        // Two points are enough for a linear rate. With a = 0.02 and b = 0.001 the far end, about
        // 40 years out, holds roughly 0.06.
        const Date end = referenceDate() + Period(40, Years);
        return boost::make_shared<ZeroCurve>(std::vector<Date>{referenceDate(), end},
                                             std::vector<Rate>{a, a + b * yearsTo(end)},
                                             Actual365Fixed(), calendar);
    }

    Rate linearRate(Rate a, Rate b, const Date& d) {
        return a + b * yearsTo(d);
    }

    boost::shared_ptr<Bond> zeroCouponBond(const Date& maturity) {
        return boost::make_shared<ZeroCouponBond>(0, TARGET(), 100.0, maturity, Following, 100.0,
                                                  referenceDate());
    }

    boost::shared_ptr<Bond> fixedRateBond(Integer years) {
        // Dates are generated forward from the reference date and rolled to TARGET business days,
        // so coupon periods can differ slightly from a year.
        Schedule schedule(referenceDate(), referenceDate() + Period(years, Years), Period(1, Years),
                          TARGET(), Following, Following, DateGeneration::Forward, false);
        return boost::make_shared<FixedRateBond>(0, 100.0, schedule, std::vector<Rate>{0.03},
                                                 Actual365Fixed(), Following, 100.0,
                                                 referenceDate());
    }

    // The reference points into the curve object, so the caller has to keep the curve alive while
    // using it.
    const std::vector<Rate>& zeroRates(const boost::shared_ptr<YieldTermStructure>& c) {
        auto curve = boost::dynamic_pointer_cast<ZeroCurve>(c);
        QL_REQUIRE(curve, "not a linearly interpolated zero curve");
        return curve->zeroRates();
    }

    const std::vector<Date>& zeroDates(const boost::shared_ptr<YieldTermStructure>& c) {
        auto curve = boost::dynamic_pointer_cast<ZeroCurve>(c);
        QL_REQUIRE(curve, "not a linearly interpolated zero curve");
        return curve->dates();
    }

    // The old date is saved in the initializer, before the body overwrites the global setting.
    FrameworkTest::FrameworkTest() : saved_(Settings::instance().evaluationDate()) {
        Settings::instance().evaluationDate() = referenceDate();
    }

    FrameworkTest::~FrameworkTest() {
        Settings::instance().evaluationDate() = saved_;
    }

}
