// Risk factors: small changes of market data, and the sensitivities of a
// position's value to them.

#ifndef quorvex_riskframework_riskfactors_hpp
#define quorvex_riskframework_riskfactors_hpp

#include <riskframework/marketdata.hpp>

#include <ql/handle.hpp>
#include <ql/patterns/observable.hpp>
#include <ql/time/period.hpp>

#include <boost/shared_ptr.hpp>

namespace quorvex {

    class VaRPosition;

    //! One small change of one market data object
    /*! A risk factor produces rebuilt copies of market data, with or without
        its change, and measures what the change does to a position's value.
    */
    class RiskFactor : public virtual QuantLib::Observable, public virtual QuantLib::Observer {
      public:
        //! \p shift is the relative change that the factor applies
        RiskFactor(const QuantLib::Handle<MarketDataObject>& marketData, QuantLib::Real shift);
        ~RiskFactor() override = default;

        //! \name Inspectors
        //@{
        //! the relative change that the factor applies
        QuantLib::Real shift() const { return shift_; }
        //! the market data object that the factor changes
        const QuantLib::Handle<MarketDataObject>& marketData() const { return marketData_; }
        //@}

        //! \name Risk measures
        //@{
        //! a rebuilt copy of \p marketData, with the factor's change applied if \p shifted
        virtual boost::shared_ptr<MarketDataObject>
        tweak(boost::shared_ptr<MarketDataObject> marketData, bool shifted) const = 0;
        //! change in the position's value per unit of shift
        virtual QuantLib::Real sensitivity(boost::shared_ptr<VaRPosition> position) const = 0;
        //! the position's value on rebuilt market data, changed if \p shifted
        virtual QuantLib::Real positionValue(boost::shared_ptr<VaRPosition> position,
                                             bool shifted) const = 0;
        //@}

        //! \name Observer interface
        //@{
        //! does nothing: every valuation rebuilds from the current market data
        void update() override {}
        //@}

      private:
        QuantLib::Real shift_;
        QuantLib::Handle<MarketDataObject> marketData_;
    };

    //! Shift of a yield curve's discount factor at one of its nodes
    /*! The factor multiplies the discount factor at the node by
        (1 + shift): with continuous compounding the node's zero rate r at
        time t becomes r - ln(1 + shift)/t.  Positions are valued through
        an engine that the \c EngineFactory rebuilds on the changed curve.
    */
    class RiskFactorYC : public RiskFactor {
      public:
        /*! \pre the handle is not empty and its object is compatible with
                 the factor (for a yield curve, \p period is one of its nodes).
        */
        RiskFactorYC(const QuantLib::Handle<MarketDataObject>& marketData, QuantLib::Period period,
                     QuantLib::Real shift);

        //! \name Inspectors
        //@{
        //! the node tenor
        const QuantLib::Period& period() const { return period_; }
        //@}

        //! \name RiskFactor interface
        //@{
        /*! Returns \p marketData itself when it is not a yield-curve market
            data object (an empty pointer included).  Otherwise resamples its
            zero curve at its nodes, shifting the discount factor at every
            node equal to the factor's tenor if \p shifted, and returns a new
            yield-curve object on the result.
            \pre (1 + shift) is positive when \p shifted.
        */
        boost::shared_ptr<MarketDataObject> tweak(boost::shared_ptr<MarketDataObject> marketData,
                                                  bool shifted) const override;
        /*! The unshifted valuation comes first.  A shift of zero is not
            rejected; the result is then not finite.
        */
        QuantLib::Real sensitivity(boost::shared_ptr<VaRPosition> position) const override;
        /*! The position's instrument gets back the engine that it had
            before the call, whether the valuation succeeds or fails.
            \pre \p position is not null; its instrument has an engine of a
                 kind that the \c EngineFactory knows.
        */
        QuantLib::Real positionValue(boost::shared_ptr<VaRPosition> position,
                                     bool shifted) const override;
        //@}

        //! \name Observer interface
        //@{
        void update() override {}
        //@}

      private:
        QuantLib::Period period_;
    };

}

#endif
