// Market data that a risk factor can tweak, and its yield-curve kind.

#ifndef quorvex_riskframework_marketdata_hpp
#define quorvex_riskframework_marketdata_hpp

#include <ql/currency.hpp>
#include <ql/handle.hpp>
#include <ql/patterns/observable.hpp>
#include <ql/termstructures/yieldtermstructure.hpp>
#include <ql/time/calendar.hpp>
#include <ql/time/period.hpp>

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include <vector>

namespace quorvex {

    class RiskFactor;

    //! Unit of market data, held in one currency, that a risk factor can change
    /*! A market data object tells whether a risk factor applies to it and
        hands itself to a risk factor to obtain a changed ("tweaked") copy.
        Objects are meant to be owned by a \c boost::shared_ptr (and may be
        held in a \c Handle); tweaking needs that owner.
    */
    class MarketDataObject : public virtual QuantLib::Observable,
                             public virtual QuantLib::Observer,
                             public boost::enable_shared_from_this<MarketDataObject> {
      public:
        //! the currency is copied
        explicit MarketDataObject(const QuantLib::Currency& currency);
        ~MarketDataObject() override = default;

        //! \name Inspectors
        //@{
        //! currency of the data
        const QuantLib::Currency& currency() const { return currency_; }
        //@}

        //! \name Risk factors
        //@{
        //! whether \p riskFactor can be applied to this object
        virtual bool isCompatible(RiskFactor* riskFactor) const = 0;
        //! the new object that results from applying \p riskFactor, shifted, to this one
        /*! \pre \p riskFactor is not null and this object is owned by a
                 \c boost::shared_ptr.
        */
        virtual boost::shared_ptr<MarketDataObject>
        tweak(boost::shared_ptr<RiskFactor> riskFactor) = 0;
        //@}

      protected:
        //! a shared pointer from this object's existing owner
        /*! \pre the object is owned by a \c boost::shared_ptr. */
        boost::shared_ptr<MarketDataObject> sharedFromOwner();

      private:
        QuantLib::Currency currency_;
    };

    //! Yield curve described by its risk metrics nodes
    /*! The object resamples its source curve at the reference date, at the
        dates the nodes lead to and ten years past the latest of them, and
        holds the result as its own zero curve, linear in continuously
        compounded zero rates.  It rebuilds that curve whenever the source
        curve or its handle notifies it.

        Node dates are the source curve's reference date advanced by each
        node with the source curve's calendar (following, no end-of-month
        rule); they must strictly increase after the reference date.
    */
    class MarketDataObjectYieldCurve : public MarketDataObject {
      public:
        //! \name Constructors
        //@{
        //! shares \p sourceCurve
        /*! \pre \p nodes is not empty; the source curve has a calendar. */
        MarketDataObjectYieldCurve(
            QuantLib::Currency& currency,
            const QuantLib::Handle<QuantLib::YieldTermStructure>& sourceCurve,
            std::vector<QuantLib::Period> nodes);
        //! wraps \p sourceCurve in a new handle observing it
        /*! \pre \p nodes is not empty; \p sourceCurve is not null and has a
                 calendar.
        */
        MarketDataObjectYieldCurve(
            QuantLib::Currency& currency,
            const boost::shared_ptr<QuantLib::YieldTermStructure>& sourceCurve,
            std::vector<QuantLib::Period> nodes);
        //@}

        //! \name Inspectors
        //@{
        //! the curve the object is built from
        const QuantLib::Handle<QuantLib::YieldTermStructure>& sourceCurve() const {
            return sourceCurve_;
        }
        //! the derived zero curve; it has no calendar of its own
        const boost::shared_ptr<QuantLib::YieldTermStructure>& zeroCurve() const {
            return zeroCurve_;
        }
        //! the risk metrics nodes, in the order given
        const std::vector<QuantLib::Period>& nodes() const { return nodes_; }
        //! the calendar that placed the node dates of the current zero curve
        /*! This is the source curve's calendar as of the last successful rebuild. */
        const QuantLib::Calendar& calendar() const { return calendar_; }
        //@}

        //! \name MarketDataObject interface
        //@{
        //! true for a yield-curve risk factor whose tenor equals one of the nodes
        /*! \warning a node and a tenor that cannot be compared (one month
                     against 30 days, say) raise an error.
        */
        bool isCompatible(RiskFactor* riskFactor) const override;
        boost::shared_ptr<MarketDataObject>
        tweak(boost::shared_ptr<RiskFactor> riskFactor) override;
        //@}

        //! \name Observer interface
        //@{
        //! rebuilds the zero curve; a failed rebuild keeps the previous one
        void update() override;
        //@}

      private:
        void initialize();
        void rebuild();

        QuantLib::Handle<QuantLib::YieldTermStructure> sourceCurve_;
        boost::shared_ptr<QuantLib::YieldTermStructure> zeroCurve_;
        std::vector<QuantLib::Period> nodes_;
        QuantLib::Calendar calendar_;
    };

}

#endif
