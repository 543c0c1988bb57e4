/*
 * Turns a yield curve into dates and continuous zero rates for a new interpolated curve. The
 * points run from the reference date through the nodes, in the order given, to one closing point;
 * a shift, if asked for, touches just the nodes equal to its tenor.
 */
#include <riskframework/nodesampling.hpp>

#include <ql/errors.hpp>

#include <cmath>

namespace quorvex::detail {

    using namespace QuantLib;

    NodePoints sampleAtNodes(const YieldTermStructure& curve, const Calendar& calendar,
                             const std::vector<Period>& nodes, const Period* shiftedTenor,
                             Real shift) {
        const Date referenceDate = curve.referenceDate();
        const DayCounter dayCounter = curve.dayCounter();
        auto zeroRate = [&](const Date& d) {
            return curve.zeroRate(d, dayCounter, Continuous, NoFrequency, true).rate();
        };

        NodePoints points;
        points.dates.reserve(nodes.size() + 2);
        points.rates.reserve(nodes.size() + 2);
        points.dates.push_back(referenceDate);
        // No time has passed at the reference date, so its discount factor is 1 whatever the rate;
        // this value matters for interpolation up to the first node.
        points.rates.push_back(zeroRate(referenceDate + 1));

        Date last = referenceDate;
        for (const Period& node : nodes) {
            // Each node is advanced from the reference date, not from the node before, so calendar
            // adjustments do not add up.
            const Date d = calendar.advance(referenceDate, node, Following, false);
            Rate r = zeroRate(d);
            if (shiftedTenor != nullptr && node == *shiftedTenor) {
                const DiscountFactor shifted = (1.0 + shift) * curve.discount(d, true);
                QL_REQUIRE(shifted > 0.0, "shift size ("
                                              << shift << ") gives a discount factor of " << shifted
                                              << " at node " << node
                                              << ": the shifted discount factor must be positive");
                const Time t = dayCounter.yearFraction(referenceDate, d);
                // Inverts exp(-r t). With a discount factor of 0.95 at t = 2 and a shift of 0.01,
                // shifted is 0.9595 and r falls from about 2.56% to 2.07%.
                r = -std::log(shifted) / t;
            }
            points.dates.push_back(d);
            points.rates.push_back(r);
            // Tracks the latest date rather than the last one read, as the nodes are not sorted
            // here.
            if (d > last)
                last = d;
        }

        const Date beyond = calendar.advance(last, Period(10, Years), Following, false);
        points.dates.push_back(beyond);
        // This rate comes from the unshifted curve, so a shift of the latest node fades out
        // linearly towards this date.
        points.rates.push_back(zeroRate(beyond));
        return points;
    }

}
