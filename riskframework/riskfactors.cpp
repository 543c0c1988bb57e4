/*
 * Measures how a position's value reacts to a small change at one node of a yield curve.
 * sensitivity() calls positionValue() twice, unshifted and then shifted; each call has tweak()
 * rebuild the curve, gets an engine built on it, swaps that engine into the position's instrument
 * for one valuation and puts the old one back. The instrument is shared state, so its other users
 * see the temporary engine while a valuation runs.
 */
#include <riskframework/engineFactory.hpp>
#include <riskframework/nodesampling.hpp>
#include <riskframework/riskfactors.hpp>
#include <riskframework/varposition.hpp>

#include <ql/errors.hpp>
#include <ql/math/interpolations/linearinterpolation.hpp>
#include <ql/termstructures/yield/zerocurve.hpp>

#include <boost/make_shared.hpp>
#include <boost/pointer_cast.hpp>

#include <utility>

namespace quorvex {

    using namespace QuantLib;

    namespace {

        // Puts an instrument's engine back when the scope ends, whichever way
        // it ends.  On the normal path restore() is called so that its errors
        // reach the caller; on the error path they would hide the first one.
        class EngineRestorer {
          public:
            EngineRestorer(boost::shared_ptr<Instrument> instrument,
                           boost::shared_ptr<PricingEngine> engine)
            : instrument_(std::move(instrument)), engine_(std::move(engine)) {}
            EngineRestorer(const EngineRestorer&) = delete;
            EngineRestorer& operator=(const EngineRestorer&) = delete;
            ~EngineRestorer() {
                if (!restored_) {
                    try {
                        instrument_->setPricingEngine(engine_);
                    } catch (...) { // NOLINT(bugprone-empty-catch): the pending error wins
                    }
                }
            }
            void restore() {
                // Set before the call, so that if setPricingEngine() throws, the destructor does
                // not try a second time.
                restored_ = true;
                instrument_->setPricingEngine(engine_);
            }

          private:
            boost::shared_ptr<Instrument> instrument_;
            boost::shared_ptr<PricingEngine> engine_;
            bool restored_ = false;
        };

    }

    RiskFactor::RiskFactor(const Handle<MarketDataObject>& marketData, Real shift)
    : shift_(shift), marketData_(marketData) {}

    RiskFactorYC::RiskFactorYC(const Handle<MarketDataObject>& marketData, Period period,
                               Real shift)
    : RiskFactor(marketData, shift), period_(period) {
        // The parameter hides the accessor of the same name, hence this->. An empty handle throws
        // when it is dereferenced here.
        QL_REQUIRE(this->marketData()->isCompatible(this),
                   "risk factor must be compatible with market data object");
        registerWith(this->marketData());
    }

    boost::shared_ptr<MarketDataObject>
    RiskFactorYC::tweak(boost::shared_ptr<MarketDataObject> marketData, bool shifted) const {
        auto curve = boost::dynamic_pointer_cast<MarketDataObjectYieldCurve>(marketData);
        if (!curve)
            return marketData;

        Currency currency = curve->currency();
        const boost::shared_ptr<YieldTermStructure>& zeroCurve = curve->zeroCurve();
        std::vector<Period> nodes = curve->nodes();
        // the zero curve has no calendar: use the one that placed its dates,
        // and give it to the tweaked curve so that the new object lands on them
        const Calendar& calendar = curve->calendar();

        // The unshifted curve is resampled too, so that both valuations go through the same
        // interpolation and their difference comes from the shift alone; a null tenor asks for no
        // shift.
        const detail::NodePoints points = detail::sampleAtNodes(
            *zeroCurve, calendar, nodes, shifted ? &period_ : nullptr, shift());
        boost::shared_ptr<YieldTermStructure> tweaked =
            boost::make_shared<InterpolatedZeroCurve<Linear>>(points.dates, points.rates,
                                                              zeroCurve->dayCounter(), calendar);
        return boost::make_shared<MarketDataObjectYieldCurve>(currency, tweaked, std::move(nodes));
    }

    Real RiskFactorYC::positionValue(boost::shared_ptr<VaRPosition> position, bool shifted) const {
        QL_REQUIRE(position, "no position given to value");
        // Copied, not bound as a reference: pricingEngine() refers to the instrument's own member,
        // which setPricingEngine() below overwrites.
        boost::shared_ptr<PricingEngine> original = position->pricingEngine();
        boost::shared_ptr<MarketDataObject> tweaked = tweak(marketData().currentLink(), shifted);
        // Built before the instrument is touched, so a failure here leaves its engine in place.
        boost::shared_ptr<PricingEngine> engine = EngineFactory().create(original, tweaked);

        EngineRestorer restorer(position->instrument(), original);
        position->instrument()->setPricingEngine(engine);
        const Real value = position->value();
        restorer.restore();
        return value;
    }

    // Divides the difference of two full valuations by the shift: with values 1000 and 1000.5 and
    // a shift of 0.0001 the result is 0.5 / 0.0001 = 5000.
    Real RiskFactorYC::sensitivity(boost::shared_ptr<VaRPosition> position) const {
        const Real base = positionValue(position, false);
        const Real bumped = positionValue(position, true);
        return (bumped - base) / shift();
    }

}
