// Sampling of a yield curve at a list of tenors; shared by the market data
// objects and the risk factors so that both land on the same dates.
// Internal to the framework: not part of its public interface.

#ifndef quorvex_riskframework_nodesampling_hpp
#define quorvex_riskframework_nodesampling_hpp

#include <ql/termstructures/yieldtermstructure.hpp>
#include <ql/time/calendar.hpp>
#include <ql/time/period.hpp>

#include <vector>

namespace quorvex::detail {

    //! Points of a linearly interpolated zero curve, in continuous compounding.
    struct NodePoints {
        std::vector<QuantLib::Date> dates;
        std::vector<QuantLib::Rate> rates;
    };

    //! Samples \p curve at its reference date, at every node and ten years past the latest node.
    /*! The first point sits at the reference date and carries the one-day
        zero rate.  Node dates are the reference date advanced by each node
        with \p calendar (following, no end-of-month rule); the last point is
        the latest node date advanced by ten years.  All rates are
        continuously compounded under the curve's day counter, extrapolated
        where needed.

        When \p shiftedTenor is given, the discount factor at every node
        equal to it is multiplied by (1 + \p shift) and the node's rate is
        the one that reproduces that discount factor.

        \pre (1 + \p shift) times a shifted node's discount factor is positive.
    */
    NodePoints sampleAtNodes(const QuantLib::YieldTermStructure& curve,
                             const QuantLib::Calendar& calendar,
                             const std::vector<QuantLib::Period>& nodes,
                             const QuantLib::Period* shiftedTenor = nullptr,
                             QuantLib::Real shift = 0.0);

}

#endif
