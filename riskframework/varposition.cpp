/*
 * Values an instrument times the amount held and exposes the engine set on it. QuantLib offers a
 * public setter but no getter for that engine, so pricingEngine() reads the protected member
 * through MyInstrument.
 */
#include <riskframework/varposition.hpp>

#include <ql/errors.hpp>

#include <utility>

namespace quorvex {

    using namespace QuantLib;

    // The reference is to the instrument's own member, so it shows a new engine as soon as one is
    // set; copy it to keep the present one.
    const boost::shared_ptr<PricingEngine>& MyInstrument::engine(const Instrument& instrument) {
        // a pointer to the protected member, formed through this class, may be
        // applied to any Instrument
        return instrument.*(&MyInstrument::engine_);
    }

    VaRPosition::VaRPosition(boost::shared_ptr<Instrument> instrument, Currency& firstCurrency,
                             Currency& secondCurrency, Real amount)
    : instrument_(std::move(instrument)), firstCurrency_(firstCurrency),
      secondCurrency_(secondCurrency), amount_(amount) {
        QL_REQUIRE(firstCurrency_.code() == "EUR", "just a single currency (EUR) supported");
        QL_REQUIRE(secondCurrency_.code() == "EUR", "just a single currency (EUR) supported");
        QL_REQUIRE(instrument_, "no instrument given to the position");
    }

    Real VaRPosition::value() const {
        // both currencies are the euro
        const Real conversion = 1.0;
        // An NPV of 102.5 and an amount of 10 give 1025.
        return instrument_->NPV() * amount_ * conversion;
    }

    const boost::shared_ptr<PricingEngine>& VaRPosition::pricingEngine() const {
        return MyInstrument::engine(*instrument_);
    }

}
