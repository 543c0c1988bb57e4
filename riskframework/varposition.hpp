// A priced instrument held in some amount.

#ifndef quorvex_riskframework_varposition_hpp
#define quorvex_riskframework_varposition_hpp

#include <ql/currency.hpp>
#include <ql/instrument.hpp>
#include <ql/pricingengine.hpp>

#include <boost/shared_ptr.hpp>

namespace quorvex {

    //! View of an instrument that reads the pricing engine set on it
    /*! No object of this class is ever created. */
    class MyInstrument : public QuantLib::Instrument {
      public:
        MyInstrument() = delete;
        //! the engine currently set on \p instrument, possibly empty
        static const boost::shared_ptr<QuantLib::PricingEngine>&
        engine(const QuantLib::Instrument& instrument);
    };

    //! Instrument held in some amount, valued in euro
    /*! The instrument is shared with the caller, who may set other engines
        on it; only euro positions are supported.
    */
    class VaRPosition {
      public:
        /*! The two currencies are copied.
            \pre \p instrument is not null; both currencies are the euro.
        */
        VaRPosition(boost::shared_ptr<QuantLib::Instrument> instrument,
                    QuantLib::Currency& firstCurrency, QuantLib::Currency& secondCurrency,
                    QuantLib::Real amount);

        //! \name Inspectors
        //@{
        //! the instrument's NPV times the amount held
        QuantLib::Real value() const;
        //! the engine currently set on the instrument, possibly empty
        const boost::shared_ptr<QuantLib::PricingEngine>& pricingEngine() const;
        //! the instrument, on which a caller can set another engine
        const boost::shared_ptr<QuantLib::Instrument>& instrument() const { return instrument_; }
        const QuantLib::Currency& firstCurrency() const { return firstCurrency_; }
        const QuantLib::Currency& secondCurrency() const { return secondCurrency_; }
        QuantLib::Real amount() const { return amount_; }
        //@}

      private:
        boost::shared_ptr<QuantLib::Instrument> instrument_;
        QuantLib::Currency firstCurrency_;
        QuantLib::Currency secondCurrency_;
        QuantLib::Real amount_;
    };

}

#endif
