// The positions' values in the reporting currency, for the standard
// figures: at the input's spot rates, or along a history of exchange rates
// whose moves then add to the positions' returns.

#ifndef quorvex_currencyconversion_hpp
#define quorvex_currencyconversion_hpp

#include <calculator/inputs.hpp>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex {

    //! How the standard figures convert the positions' currencies.
    enum class FxMethod {
        none,  //!< not at all: amounts are summed as they are
        spot,  //!< at the input's exchange rates; exchange-rate risk is not measured
        series //!< along a history of rates: values at the last one, its moves in the returns
    };

    //! "none", "spot" or "series"
    std::string_view fxMethodName(FxMethod method);

    /*! A history of exchange rates: for each currency, the price of one
        unit in the reporting currency on each date.
    */
    struct FxSeries {
        std::string source;                     //!< where it was read, for errors
        std::vector<std::string> dates;         //!< ISO dates, newest first
        std::vector<std::string> currencies;    //!< ISO codes
        std::vector<std::vector<double>> rates; //!< rates[c][t]: currencies[c] at dates[t]
    };

    //! The rates a conversion applied.
    struct CurrencyConversion {
        FxMethod method = FxMethod::none;
        //! reporting-currency units per unit of each foreign currency the positions hold
        std::map<std::string, double> rates;
        //! whether the moves of the rates are part of the returns
        bool riskMeasured() const { return method == FxMethod::series; }
    };

    /*! The currencies of the inputs' positions other than the reporting
        currency, in order of their codes; a position without a currency is
        in the reporting currency.
    */
    std::vector<std::string> foreignCurrencies(const Inputs& inputs);

    /*! The warning of a book with positions in a currency other than the
        reporting one, whose amounts are therefore summed unconverted; none
        for a book wholly in the reporting currency.
    */
    std::optional<std::string> unconvertedCurrencies(const Inputs& inputs);

    /*! The inputs with each position's value in the reporting currency:
        - spot: at the inputs' exchange rates, a rate used as given (source to
          target) or inverted when only the reverse pair is listed; raises
          QuantLib::Error naming a pair that is missing;
        - series: at the rate of the inputs' newest date, and each return
          the sum of the price's and the currency's log return on the same
          dates; raises QuantLib::Error naming a currency or a date that the
          series lacks, or when the inputs carry no dates.
        `applied` receives the rates used.
    */
    Inputs inReportingCurrency(const Inputs& inputs, FxMethod method, const FxSeries* series,
                               CurrencyConversion& applied);

}

#endif
