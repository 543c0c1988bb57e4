// Rebuilds a pricing engine on tweaked market data.

#ifndef quorvex_riskframework_enginefactory_hpp
#define quorvex_riskframework_enginefactory_hpp

#include <riskframework/marketdata.hpp>

#include <ql/pricingengine.hpp>

#include <boost/shared_ptr.hpp>

namespace quorvex {

    //! Makes an engine of a given kind that reads a given market data object
    /*! Registered kinds: a \c DiscountingBondEngine, rebuilt on the zero
        curve of a \c MarketDataObjectYieldCurve.  Only the kind of the
        given engine matters; none of its settings pass on.
    */
    class EngineFactory {
      public:
        //! a new engine of the kind of \p engine, reading \p marketData
        /*! \pre \p engine is of a registered kind and \p marketData is the
                 kind of market data that it needs.
        */
        boost::shared_ptr<QuantLib::PricingEngine>
        create(boost::shared_ptr<QuantLib::PricingEngine> engine,
               boost::shared_ptr<MarketDataObject> marketData) const;
    };

}

#endif
