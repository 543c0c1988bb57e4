// The bonds of a rates book and the cash flows they pay.

#ifndef quorvex_riskframework_ratesbook_hpp
#define quorvex_riskframework_ratesbook_hpp

#include <ql/currency.hpp>
#include <ql/time/calendar.hpp>
#include <ql/time/date.hpp>
#include <ql/time/frequency.hpp>

#include <string>
#include <vector>

namespace quorvex::rates {

    //! One bond of the book: fixed coupons, redeemed at par.
    struct BondTerms {
        std::string name;
        QuantLib::Real notional = 0.0; //!< face amount; negative for a short position
        QuantLib::Real coupon = 0.0;   //!< percent a year
        QuantLib::Date maturity;
        //! Annual, Semiannual or Quarterly; Once for one redemption at maturity
        QuantLib::Frequency frequency = QuantLib::Annual;
        QuantLib::Date issue;        //!< the as-of date when null
        QuantLib::Currency currency; //!< the curve's when empty
        std::string where;           //!< the row, for messages ("bonds.csv: line 2")
    };

    //! "annual", "semiannual", "quarterly" or "zero" as a frequency; fails naming \p where
    QuantLib::Frequency frequencyFromName(const std::string& name, const std::string& where);

    //! A payment of a bond.
    struct CashFlow {
        QuantLib::Date date;
        QuantLib::Real amount = 0.0;
    };

    /*! The payments after \p asOf of one bond: coupons from the issue date
        to maturity, dated backwards from maturity on \p calendar, following,
        accruing Actual/365 Fixed, with no settlement days; then the
        redemption of the notional at maturity.  Fails naming the bond's row
        for a notional that is zero or not finite, a coupon that is not
        finite, a maturity on or before the as-of date and an issue date on
        or after the maturity.
    */
    std::vector<CashFlow> cashFlows(const BondTerms& bond, const QuantLib::Date& asOf,
                                    const QuantLib::Calendar& calendar);

}

#endif
