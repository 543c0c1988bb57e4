// The market side of a rates book: tenors, the market curve, the
// risk-metric nodes on it and the node curve that carries the risk.

#ifndef quorvex_riskframework_ratesmarket_hpp
#define quorvex_riskframework_ratesmarket_hpp

#include <ql/currency.hpp>
#include <ql/termstructures/yieldtermstructure.hpp>
#include <ql/time/calendar.hpp>
#include <ql/time/date.hpp>
#include <ql/time/daycounter.hpp>
#include <ql/time/period.hpp>

#include <boost/shared_ptr.hpp>

#include <string>
#include <vector>

namespace quorvex::rates {

    //! A tenor as it was written ("6M"), with the period it reads as.
    struct Tenor {
        std::string text;
        QuantLib::Period period;
    };

    /*! Reads a tenor such as 1D, 2W, 6M or 10Y (a whole number and a unit);
        fails naming \p where and the text.
    */
    Tenor parseTenor(const std::string& text, const std::string& where);

    //! Reads a comma-separated list of tenors ("1Y,2Y,5Y"), blanks around each ignored.
    std::vector<Tenor> parseTenors(const std::string& list, const std::string& where);

    //! ISO form of a date, 2025-03-17
    std::string isoDate(const QuantLib::Date& date);

    //! One row of a curve file: a tenor and its zero rate.
    struct CurvePoint {
        Tenor tenor;
        QuantLib::Rate rate = 0.0; //!< continuously compounded, as a decimal
        std::string where;         //!< the row, for messages ("curve.csv: line 3")
    };

    //! The curve a book is valued on, with the calendar and currency its nodes use
    /*! Discount factors come from the curve up to its last date. Past it
        they are either refused, naming the curve's last point, or taken
        at the flat zero rate of that last date.
    */
    class MarketCurve {
      public:
        /*! Zero rates linear in time between the points (continuous
            compounding, Actual/365 Fixed), on the TARGET calendar: each
            tenor is the as-of date advanced on TARGET, following. A first
            tenor after the as-of date extends flat back to it.
            \pre the tenors strictly increase; the rates are finite.
        */
        static MarketCurve fromPoints(const QuantLib::Date& asOf,
                                      const std::vector<CurvePoint>& points,
                                      const QuantLib::Currency& currency, const std::string& name);

        /*! Any curve; one without a calendar gets TARGET. \p name is used
            in messages.
            \pre \p curve is not null.
        */
        MarketCurve(boost::shared_ptr<QuantLib::YieldTermStructure> curve,
                    QuantLib::Currency currency, std::string name);

        //! \name Inspectors
        //@{
        const boost::shared_ptr<QuantLib::YieldTermStructure>& curve() const { return curve_; }
        const QuantLib::Date& referenceDate() const { return referenceDate_; }
        const QuantLib::Calendar& calendar() const { return calendar_; }
        const QuantLib::DayCounter& dayCounter() const { return dayCounter_; }
        const QuantLib::Currency& currency() const { return currency_; }
        const std::string& name() const { return name_; }
        //! the curve's last date
        const QuantLib::Date& lastDate() const { return lastDate_; }
        //! the curve's last point for messages: "30Y (2055-03-19)"
        const std::string& lastPoint() const { return lastPoint_; }
        //@}

        //! time of \p date from the reference date, in the curve's day count
        QuantLib::Time time(const QuantLib::Date& date) const;
        //! the date \p tenor after the reference date on the curve's calendar, following
        QuantLib::Date advance(const QuantLib::Period& tenor) const;
        //! whether \p date is past the curve's last date
        bool beyondEnd(const QuantLib::Date& date) const { return date > lastDate_; }
        /*! continuously compounded zero rate at \p date; past the last date
            the rate of the last date (the caller decides whether it may go there)
        */
        QuantLib::Rate zeroRate(const QuantLib::Date& date) const;
        //! discount factor at \p date, flat in the zero rate past the last date
        QuantLib::DiscountFactor discount(const QuantLib::Date& date) const;

      private:
        boost::shared_ptr<QuantLib::YieldTermStructure> curve_;
        QuantLib::Currency currency_;
        std::string name_;
        QuantLib::Date referenceDate_;
        QuantLib::Calendar calendar_;
        QuantLib::DayCounter dayCounter_;
        QuantLib::Date lastDate_;
        std::string lastPoint_;
    };

    //! The risk-metric nodes on a market curve.
    /*! Each node is the reference date advanced by its tenor on the
        curve's calendar. The node dates strictly increase after the
        reference date; a node past the curve's end needs extrapolation.
    */
    class NodeSet {
      public:
        /*! Fails naming the node when the list is empty, when a node falls
            on or before the reference date, on the date of another node or
            before the node listed ahead of it, and when a node lies past the
            curve's end without \p extrapolate.
        */
        NodeSet(const MarketCurve& market, std::vector<Tenor> tenors, bool extrapolate);

        QuantLib::Size size() const { return tenors_.size(); }
        const Tenor& tenor(QuantLib::Size k) const { return tenors_[k]; }
        const QuantLib::Date& date(QuantLib::Size k) const { return dates_[k]; }
        QuantLib::Time time(QuantLib::Size k) const { return times_[k]; }
        //! the market's zero rate at the node
        QuantLib::Rate rate(QuantLib::Size k) const { return rates_[k]; }
        const std::vector<Tenor>& tenors() const { return tenors_; }
        //! "1Y to 10Y"
        std::string range() const;
        //! the position of the node whose tenor falls on the same date as \p tenor, or size()
        QuantLib::Size find(const QuantLib::Period& tenor) const;

      private:
        const MarketCurve* market_;
        std::vector<Tenor> tenors_;
        std::vector<QuantLib::Date> dates_;
        std::vector<QuantLib::Time> times_;
        std::vector<QuantLib::Rate> rates_;
    };

    //! How the rate moves of the nodes reach the times outside the nodes.
    enum class Buckets {
        /*! Before the first node the rate runs linearly from the market's
            one-day rate at the reference date, which does not move, to the
            first node; past the last node it is the market's own and does
            not move. Cash flows there carry part or none of their risk.
        */
        fixed,
        /*! The first node's rate extends flat to the reference date and the
            last node's past it (the key-rate convention): the node moves
            carry all of the parallel risk.
        */
        flat
    };

    //! "fixed" or "flat"
    std::string bucketsName(Buckets buckets);

    //! The curve the risk is measured on: zero rates linear between the node points
    /*! Between nodes the zero rate is linear in time between the market's
        rates at the nodes; outside them it follows \c Buckets. A node's
        move multiplies its discount factor by (1 + shift).
    */
    class NodeCurve {
      public:
        NodeCurve(const MarketCurve& market, const NodeSet& nodes, Buckets buckets);

        //! discount factor at \p date
        QuantLib::DiscountFactor discount(const QuantLib::Date& date) const;
        //! the same curve with node \p k's discount factor multiplied by (1 + \p shift)
        /*! \pre 1 + \p shift is positive. */
        NodeCurve shifted(QuantLib::Size k, QuantLib::Real shift) const;

      private:
        QuantLib::Rate rateAt(QuantLib::Time t) const;

        const MarketCurve* market_;
        Buckets buckets_;
        QuantLib::Time lastNode_ = 0.0;
        std::vector<QuantLib::Time> times_; // the points: nodes, and the fixed anchor first
        std::vector<QuantLib::Rate> rates_;
        QuantLib::Size firstNode_ = 0; // index of the first node among the points
    };

}

#endif
