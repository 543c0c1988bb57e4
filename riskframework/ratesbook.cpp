/*
 * Turns a bond's terms into the dated, signed amounts still to be paid after the as-of date. The
 * terms are checked first, then coupons are generated unless the frequency is Once, and the
 * redemption goes in last. A single filter, keep, decides what enters the list and applies the
 * sign of the position.
 */
#include <riskframework/ratesbook.hpp>
#include <riskframework/ratesmarket.hpp>

#include <ql/cashflows/fixedratecoupon.hpp>
#include <ql/errors.hpp>
#include <ql/time/daycounters/actual365fixed.hpp>
#include <ql/time/schedule.hpp>

#include <cmath>

namespace quorvex::rates {

    using namespace QuantLib;

    // Names must match exactly, including case. "zero" maps to Once, the value that cashFlows()
    // tests to skip the coupons.
    Frequency frequencyFromName(const std::string& name, const std::string& where) {
        if (name == "annual")
            return Annual;
        if (name == "semiannual")
            return Semiannual;
        if (name == "quarterly")
            return Quarterly;
        if (name == "zero")
            return Once;
        QL_FAIL(where << ": frequency '" << name
                      << "' is not annual, semiannual, quarterly or zero");
    }

    std::vector<CashFlow> cashFlows(const BondTerms& bond, const Date& asOf,
                                    const Calendar& calendar) {
        const std::string& at = bond.where;
        QL_REQUIRE(std::isfinite(bond.notional) && bond.notional != 0.0,
                   at << ": bond " << bond.name << " needs a finite notional other than 0, not "
                      << bond.notional);
        QL_REQUIRE(std::isfinite(bond.coupon),
                   at << ": bond " << bond.name << " has a coupon that is not a finite number");
        QL_REQUIRE(bond.maturity > asOf, at << ": bond " << bond.name << " matures on "
                                            << isoDate(bond.maturity)
                                            << ", not after the as-of date " << isoDate(asOf));
        // Without an issue date the schedule starts at the as-of date, so no coupon accrued
        // earlier is included.
        const Date issue = bond.issue == Date() ? asOf : bond.issue;
        QL_REQUIRE(issue < bond.maturity, at << ": bond " << bond.name << " is issued on "
                                             << isoDate(issue) << ", not before its maturity "
                                             << isoDate(bond.maturity));

        // a short position pays what a long one receives
        const Real face = std::fabs(bond.notional), sign = bond.notional < 0.0 ? -1.0 : 1.0;
        std::vector<CashFlow> flows;
        const auto keep = [&](const Date& date, Real amount) {
            // A payment on the as-of date itself is dropped. Zero amounts are dropped too, so a
            // coupon rate of 0 adds nothing to the cash flow count.
            if (date > asOf && amount != 0.0)
                flows.push_back(CashFlow{date, sign * amount});
        };
        // the leg alone, not a bond instrument: nothing registers with the
        // global evaluation date, so that books can be valued in parallel
        Date end = bond.maturity;
        if (bond.frequency != Once) {
            // Periods are counted back from maturity, so an uneven remainder falls at the start:
            // semiannual coupons over 27 months begin with a stub of about three months.
            const Schedule schedule(issue, bond.maturity, Period(bond.frequency), calendar,
                                    Following, Following, DateGeneration::Backward, false);
            // Accrual runs over the adjusted dates on actual days: face 100 at 5 percent over 184
            // days pays 100 * 0.05 * 184 / 365, about 2.52.
            const Leg coupons = FixedRateLeg(schedule)
                                    .withNotionals(face)
                                    .withCouponRates(bond.coupon / 100.0, Actual365Fixed())
                                    .withPaymentAdjustment(Following);
            for (const auto& coupon : coupons)
                keep(coupon->date(), coupon->amount());
            end = schedule.endDate();
        }
        // Maturity is after the as-of date, the adjustment moves only forward and the face is not
        // 0, so the redemption passes the filter and the list is never empty. It stays a separate
        // entry even when a coupon falls on the same date.
        keep(calendar.adjust(end, Following), face);
        return flows;
    }

}
