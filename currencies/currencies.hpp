// The nine currencies the calculator knows, and the lookups by ISO code.

#ifndef quorvex_currencies_hpp
#define quorvex_currencies_hpp

#include <ql/currency.hpp>
#include <ql/time/calendar.hpp>

#include <string>

namespace quorvex {

    /*! Each class shares one data record among all its objects. The
        record is built on the first construction of the class (safely,
        also when several threads construct it at once) and lives until
        the program ends.
    */
    //! \name The catalogue
    //@{
    class CADCurrency : public QuantLib::Currency {
      public:
        CADCurrency();
    };

    class USDCurrency : public QuantLib::Currency {
      public:
        USDCurrency();
    };

    class HKDCurrency : public QuantLib::Currency {
      public:
        HKDCurrency();
    };

    class INRCurrency : public QuantLib::Currency {
      public:
        INRCurrency();
    };

    class JPYCurrency : public QuantLib::Currency {
      public:
        JPYCurrency();
    };

    class CHFCurrency : public QuantLib::Currency {
      public:
        CHFCurrency();
    };

    class EURCurrency : public QuantLib::Currency {
      public:
        EURCurrency();
    };

    class GBPCurrency : public QuantLib::Currency {
      public:
        GBPCurrency();
    };

    class AUDCurrency : public QuantLib::Currency {
      public:
        AUDCurrency();
    };
    //@}

    //! \name Lookups by code
    //@{
    /*! Compares the text before the first zero character, exactly and
        case-sensitively, with the eight codes USD, INR, EUR, GBP, JPY,
        CAD, HKD and AUD; any other text (CHF included) gives the Swiss
        franc. Never fails.
    */
    QuantLib::Currency currencyFromCode(const std::string& code);

    /*! Same comparison as currencyFromCode; any other text gives the
        Swiss calendar.
    */
    QuantLib::Calendar calendarFromCode(const std::string& code);
    //@}

}

#endif
