/*
 * Turns tenor texts and zero rates into a market curve, places the risk nodes on it and builds the
 * simplified curve whose node rates can be moved. Control runs from parseTenor through
 * MarketCurve::fromPoints to NodeSet, which fixes each node's date, time and rate, and on to
 * NodeCurve, which copies those times and rates. NodeSet and NodeCurve keep a plain pointer to the
 * MarketCurve, so that object must outlive them and stay where it is. The date checks made on the
 * way are what later divisions by times rely on.
 */
#include <riskframework/ratesmarket.hpp>

#include <ql/errors.hpp>
#include <ql/math/interpolations/linearinterpolation.hpp>
#include <ql/termstructures/yield/zerocurve.hpp>
#include <ql/time/calendars/target.hpp>
#include <ql/time/daycounters/actual365fixed.hpp>

#include <boost/make_shared.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <utility>

namespace quorvex::rates {

    using namespace QuantLib;

    namespace {

        // The casts to unsigned char matter, because isspace is undefined for negative char
        // values. For a text of blanks only, first ends up behind last and the result is empty.
        std::string trimmed(const std::string& text) {
            const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
            auto first = std::find_if_not(text.begin(), text.end(), blank);
            auto last = std::find_if_not(text.rbegin(), text.rend(), blank).base();
            return first < last ? std::string(first, last) : std::string();
        }

    }

    Tenor parseTenor(const std::string& given, const std::string& where) {
        const std::string text = trimmed(given);
        const auto unexpected = [&]() {
            QL_FAIL(where << ": '" << given
                          << "' is not a tenor: give a whole number and D, W, M or Y (6M, 10Y)");
        };
        // At most five digits can precede the unit, so the count stays below 100000 and cannot
        // overflow. An empty text fails here too, before back() is called on it.
        if (text.size() < 2 || text.size() > 6)
            unexpected();
        Integer count = 0;
        for (std::size_t i = 0; i + 1 < text.size(); ++i) {
            // A sign or a decimal point is no digit, so negative and fractional tenors are
            // refused; a count of zero is let through.
            if (!std::isdigit(static_cast<unsigned char>(text[i])))
                unexpected();
            count = count * 10 + (text[i] - '0');
        }
        TimeUnit unit = Days;
        // Lower-case units are accepted, but the text keeps its spelling: "6m" reads as six months
        // and is still shown as "6m".
        switch (std::toupper(static_cast<unsigned char>(text.back()))) {
            case 'D': unit = Days; break;
            case 'W': unit = Weeks; break;
            case 'M': unit = Months; break;
            case 'Y': unit = Years; break;
            default: unexpected();
        }
        return Tenor{text, Period(count, unit)};
    }

    std::vector<Tenor> parseTenors(const std::string& list, const std::string& where) {
        std::vector<Tenor> tenors;
        std::size_t start = 0;
        while (true) {
            const std::size_t comma = list.find(',', start);
            // For the last item comma is npos and the length becomes huge, which substr cuts off
            // at the end of the list. An empty item, as in "1Y,,5Y" or after a trailing comma,
            // goes to parseTenor and fails there, as does an empty list.
            tenors.push_back(parseTenor(list.substr(start, comma - start), where));
            if (comma == std::string::npos)
                break;
            start = comma + 1;
        }
        return tenors;
    }

    std::string isoDate(const Date& date) {
        char text[16];
        std::snprintf(text, sizeof text, "%04d-%02d-%02d", static_cast<int>(date.year()),
                      static_cast<int>(date.month()), static_cast<int>(date.dayOfMonth()));
        return text;
    }

    MarketCurve MarketCurve::fromPoints(const Date& asOf, const std::vector<CurvePoint>& points,
                                        const Currency& currency, const std::string& name) {
        QL_REQUIRE(asOf != Date(), "no as-of date given");
        QL_REQUIRE(!points.empty(), name << ": no curve points");
        const Calendar calendar = TARGET();
        std::vector<Date> dates;
        std::vector<Rate> rates;
        for (std::size_t k = 0; k < points.size(); ++k) {
            const CurvePoint& p = points[k];
            QL_REQUIRE(std::isfinite(p.rate), p.where << ": the rate is not a finite number");
            // On a QuantLib calendar a tenor in days counts business days, whereas weeks, months
            // and years move by the calendar and then roll forward to a business day. 5D and 1W
            // can therefore land on different dates around a holiday.
            const Date d = calendar.advance(asOf, p.tenor.period, Following, false);
            QL_REQUIRE(d >= asOf,
                       p.where << ": tenor " << p.tenor.text << " lies before the as-of date");
            // The curve starts at its first date, which must be the as-of date, so the first rate
            // is repeated there. A first tenor that falls on the as-of date is itself the start.
            if (k == 0 && d > asOf) {
                dates.push_back(asOf);
                rates.push_back(p.rate);
            }
            // The dates are compared, not the tenors, since different tenors such as 12M and 1Y
            // can roll to the same day and the interpolation needs strictly increasing dates.
            if (!dates.empty() && d <= dates.back()) {
                const CurvePoint& before = points[k == 0 ? 0 : k - 1];
                QL_FAIL(p.where << ": tenor " << p.tenor.text << " falls on " << isoDate(d)
                                << (d == dates.back() ? ", the date of " : ", before ")
                                << (k == 0 ? std::string("the as-of date") : before.tenor.text)
                                << ": the tenors must increase");
            }
            dates.push_back(d);
            rates.push_back(p.rate);
        }
        // a single point at the as-of date: the curve is flat from there
        if (dates.size() == 1) {
            // Linear interpolation needs two points. The added one has the same rate and also sets
            // the curve's last date.
            dates.push_back(calendar.advance(asOf, Period(1, Years), Following, false));
            rates.push_back(rates.front());
        }
        auto curve = boost::make_shared<ZeroCurve>(dates, rates, Actual365Fixed(), calendar);
        MarketCurve market(curve, currency, name);
        // Replaces the general text set by the constructor with the tenor that was given.
        market.lastPoint_ = points.back().tenor.text + " (" + isoDate(dates.back()) + ")";
        return market;
    }

    MarketCurve::MarketCurve(boost::shared_ptr<YieldTermStructure> curve, Currency currency,
                             std::string name)
    : curve_(std::move(curve)), currency_(std::move(currency)), name_(std::move(name)) {
        QL_REQUIRE(curve_, name_ << ": no curve given");
        // The reference date, calendar, day count and last date are copied once, so time, advance
        // and the checks against the end do not follow a curve whose reference date moves later.
        referenceDate_ = curve_->referenceDate();
        calendar_ = curve_->calendar().empty() ? Calendar(TARGET()) : curve_->calendar();
        dayCounter_ = curve_->dayCounter();
        lastDate_ = curve_->maxDate();
        lastPoint_ = "its last date " + isoDate(lastDate_);
    }

    Time MarketCurve::time(const Date& date) const {
        return dayCounter_.yearFraction(referenceDate_, date);
    }

    Date MarketCurve::advance(const Period& tenor) const {
        return calendar_.advance(referenceDate_, tenor, Following, false);
    }

    Rate MarketCurve::zeroRate(const Date& date) const {
        // Capping the date gives the flat rate past the end without asking the curve for it.
        // Nothing is refused here: NodeSet is where extrapolation needs permission.
        const Date d = std::min(date, lastDate_);
        return curve_->zeroRate(d, dayCounter_, Continuous, NoFrequency, true).rate();
    }

    DiscountFactor MarketCurve::discount(const Date& date) const {
        if (date <= lastDate_)
            return curve_->discount(date);
        // The last zero rate is applied over the whole time to the date, which joins on to the
        // curve's own discount factor at the last date. With a rate of 0.03 there, 40 years give
        // exp(-1.2) = 0.301.
        return std::exp(-zeroRate(lastDate_) * time(date));
    }

    NodeSet::NodeSet(const MarketCurve& market, std::vector<Tenor> tenors, bool extrapolate)
    : market_(&market), tenors_(std::move(tenors)) {
        QL_REQUIRE(!tenors_.empty(), "no nodes given");
        const Date reference = market.referenceDate();
        for (std::size_t k = 0; k < tenors_.size(); ++k) {
            const Tenor& node = tenors_[k];
            const Date d = market.advance(node.period);
            // A node on the reference date would have time zero; its rate could not move its
            // discount factor, and NodeCurve::shifted divides by that time.
            QL_REQUIRE(d > reference, "node " << node.text << " falls on " << isoDate(d)
                                              << ", not after the reference date "
                                              << isoDate(reference));
            if (k > 0) {
                // Equal dates are tested ahead of the order so that they get a message of their
                // own; the next check would refuse them as well.
                QL_REQUIRE(d != dates_.back(), "node "
                                                   << node.text << " falls on " << isoDate(d)
                                                   << ", as node " << tenors_[k - 1].text
                                                   << " does: each node needs a date of its own");
                QL_REQUIRE(d > dates_.back(),
                           "node " << node.text << " (" << isoDate(d) << ") comes after node "
                                   << tenors_[k - 1].text << " (" << isoDate(dates_.back())
                                   << "): give the nodes in increasing order");
            }
            QL_REQUIRE(extrapolate || !market.beyondEnd(d),
                       "node " << node.text << " (" << isoDate(d) << ") lies past the end of "
                               << market.name() << ", " << market.lastPoint()
                               << ": allow flat extrapolation (--extrapolate) to use it");
            dates_.push_back(d);
            times_.push_back(market.time(d));
            // For a node past the curve's end this is the rate of the last date.
            rates_.push_back(market.zeroRate(d));
        }
    }

    std::string NodeSet::range() const {
        return tenors_.size() == 1 ? tenors_.front().text
                                   : tenors_.front().text + " to " + tenors_.back().text;
    }

    // The tenor is advanced in the same way as the nodes were, so equal dates mean the same node
    // however the tenor is written. Callers must compare the result with size() before using it.
    Size NodeSet::find(const Period& tenor) const {
        const Date d = market_->advance(tenor);
        for (Size k = 0; k < dates_.size(); ++k)
            if (dates_[k] == d)
                return k;
        return dates_.size();
    }

    std::string bucketsName(Buckets buckets) {
        return buckets == Buckets::flat ? "flat" : "fixed";
    }

    NodeCurve::NodeCurve(const MarketCurve& market, const NodeSet& nodes, Buckets buckets)
    : market_(&market), buckets_(buckets), lastNode_(nodes.time(nodes.size() - 1)) {
        // The anchor at time zero takes the rate of the next day, as a discount factor of 1 at the
        // reference date itself determines no rate. It shifts the nodes up by one place, which
        // firstNode_ records.
        if (buckets == Buckets::fixed) {
            times_.push_back(0.0);
            rates_.push_back(market.zeroRate(market.referenceDate() + 1));
            firstNode_ = 1;
        }
        for (Size k = 0; k < nodes.size(); ++k) {
            times_.push_back(nodes.time(k));
            rates_.push_back(nodes.rate(k));
        }
    }

    Rate NodeCurve::rateAt(Time t) const {
        if (t <= times_.front())
            return rates_.front();
        if (t >= times_.back())
            return rates_.back();
        // Here t lies strictly between the first and last point, so upper_bound finds a point with
        // one before it, and t0 <= t < t1 keeps the divisor positive. Between 0.02 at 1 year and
        // 0.03 at 3 years, t = 2.5 gives 0.02 + 0.01 x 1.5 / 2 = 0.0275.
        const auto upper = std::upper_bound(times_.begin(), times_.end(), t);
        const std::size_t j = static_cast<std::size_t>(upper - times_.begin());
        const Time t0 = times_[j - 1], t1 = times_[j];
        return rates_[j - 1] + (rates_[j] - rates_[j - 1]) * (t - t0) / (t1 - t0);
    }

    DiscountFactor NodeCurve::discount(const Date& date) const {
        const Time t = market_->time(date);
        if (t <= 0.0)
            return 1.0;
        // Past the last node, fixed buckets read the market directly, so a cash flow there does
        // not react to shifted. With flat buckets it falls through and uses the last node's rate.
        if (buckets_ == Buckets::fixed && t > lastNode_)
            return market_->discount(date);
        return std::exp(-rateAt(t) * t);
    }

    // Works on a copy, so shifts of different nodes can each start from the same base curve. Rates
    // between the node and its neighbours move too, through the interpolation in rateAt. k must be
    // below the number of nodes; it is not checked.
    NodeCurve NodeCurve::shifted(Size k, Real shift) const {
        QL_REQUIRE(1.0 + shift > 0.0,
                   "shift " << shift << " makes a node's discount factor zero or negative");
        NodeCurve moved(*this);
        const Size point = firstNode_ + k;
        // Lowering the rate by ln(1 + shift) / t multiplies exp(-r t) by 1 + shift. For t = 2, r =
        // 0.03 and a shift of 0.01 the rate becomes 0.025025 and the discount factor goes from
        // 0.94176 to 0.95118. log1p keeps its precision for very small shifts.
        moved.rates_[point] -= std::log1p(shift) / times_[point];
        return moved;
    }

}
