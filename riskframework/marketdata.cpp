/*
 * Keeps a zero curve, sampled at a list of nodes, in step with a source curve. Both constructors
 * go through initialize(), which registers with the source handle and builds the first curve;
 * later notifications reach rebuild() through update(). To be tweaked, an object passes a shared
 * pointer to itself to the risk factor, which makes the result.
 */
#include <riskframework/marketdata.hpp>
#include <riskframework/nodesampling.hpp>
#include <riskframework/riskfactors.hpp>

#include <ql/errors.hpp>
#include <ql/math/interpolations/linearinterpolation.hpp>
#include <ql/termstructures/yield/zerocurve.hpp>

#include <boost/make_shared.hpp>
#include <boost/pointer_cast.hpp>

#include <utility>

namespace quorvex {

    using namespace QuantLib;

    MarketDataObject::MarketDataObject(const Currency& currency) : currency_(currency) {}

    boost::shared_ptr<MarketDataObject> MarketDataObject::sharedFromOwner() {
        // The lock gives null when no shared pointer owns the object, as for one on the stack or
        // still under construction, so the failure gets a readable message.
        boost::shared_ptr<MarketDataObject> self = weak_from_this().lock();
        QL_REQUIRE(self, "market data object must be owned by a boost::shared_ptr to be tweaked");
        return self;
    }

    MarketDataObjectYieldCurve::MarketDataObjectYieldCurve(
        Currency& currency, const Handle<YieldTermStructure>& sourceCurve,
        std::vector<Period> nodes)
    : MarketDataObject(currency), sourceCurve_(sourceCurve), nodes_(std::move(nodes)) {
        initialize();
    }

    MarketDataObjectYieldCurve::MarketDataObjectYieldCurve(
        Currency& currency, const boost::shared_ptr<YieldTermStructure>& sourceCurve,
        std::vector<Period> nodes)
    : MarketDataObject(currency), sourceCurve_(Handle<YieldTermStructure>(sourceCurve)),
      nodes_(std::move(nodes)) {
        initialize();
    }

    void MarketDataObjectYieldCurve::initialize() {
        QL_REQUIRE(!nodes_.empty(), "At least one risk metrics node must be provoded");
        // Registering with the handle covers both a relink to another curve and a change in the
        // linked curve.
        registerWith(sourceCurve_);
        rebuild();
    }

    void MarketDataObjectYieldCurve::rebuild() {
        const YieldTermStructure& source = *sourceCurve_.currentLink();
        Calendar calendar = source.calendar();
        // No tenor or shift is passed, so the rates are those of the source, unmodified.
        const detail::NodePoints points = detail::sampleAtNodes(source, calendar, nodes_);
        // built aside and swapped in, so that a failure leaves the previous curve
        boost::shared_ptr<YieldTermStructure> curve =
            boost::make_shared<InterpolatedZeroCurve<Linear>>(points.dates, points.rates,
                                                              source.dayCounter());
        // Curve and calendar change together after the last step that can fail, so calendar()
        // keeps describing the curve that zeroCurve() returns.
        zeroCurve_ = std::move(curve);
        calendar_ = std::move(calendar);
    }

    void MarketDataObjectYieldCurve::update() {
        rebuild();
    }

    bool MarketDataObjectYieldCurve::isCompatible(RiskFactor* riskFactor) const {
        const auto* factor = dynamic_cast<const RiskFactorYC*>(riskFactor);
        // A null risk factor also gives a null cast and so counts as incompatible.
        if (factor == nullptr)
            return false;
        for (const Period& node : nodes_) {
            // Periods compare by length, not by spelling: a node of 12 months matches a tenor of 1
            // year.
            if (node == factor->period())
                return true;
        }
        return false;
    }

    boost::shared_ptr<MarketDataObject>
    MarketDataObjectYieldCurve::tweak(boost::shared_ptr<RiskFactor> riskFactor) {
        QL_REQUIRE(riskFactor, "no risk factor given to tweak the market data object with");
        return riskFactor->tweak(sharedFromOwner(), true);
    }

}
