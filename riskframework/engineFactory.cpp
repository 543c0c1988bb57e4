/*
 * Replaces a pricing engine with a fresh one of the same kind that reads the given market data. A
 * dynamic cast picks the branch for the engine's kind, and that branch casts the market data to
 * the type it needs.
 */
#include <riskframework/engineFactory.hpp>

#include <ql/errors.hpp>
#include <ql/pricingengines/bond/discountingbondengine.hpp>

#include <boost/make_shared.hpp>
#include <boost/pointer_cast.hpp>

namespace quorvex {

    using namespace QuantLib;

    // the parameters are shared pointers by value, as the interface is published
    boost::shared_ptr<PricingEngine>
    EngineFactory::create(boost::shared_ptr<PricingEngine> engine,                // NOLINT
                          boost::shared_ptr<MarketDataObject> marketData) const { // NOLINT
        if (boost::dynamic_pointer_cast<DiscountingBondEngine>(engine)) {
            auto curve = boost::dynamic_pointer_cast<MarketDataObjectYieldCurve>(marketData);
            // The cast yields null for absent market data as well as for another kind, so both
            // stop here.
            QL_REQUIRE(curve, "Some problem has occured in setting up a tweaked pricing engine.");
            // The new handle holds the zero curve of this moment; a later rebuild of the market
            // data object replaces its own pointer and leaves this engine's curve alone.
            return boost::make_shared<DiscountingBondEngine>(
                Handle<YieldTermStructure>(curve->zeroCurve()));
        }
        // A null engine ends here too, since its cast fails like that of an unknown kind.
        QL_FAIL("EngineFactory: Pricing engine not registered yet");
    }

}
