/*
 * Turns a currency code into a QuantLib currency or a QuantLib calendar. Both lookups pass the
 * code through one table search, which cuts it at its first zero character and yields an enum
 * value, then switch on that value to build the result. Text outside the table ends in the Swiss
 * franc or the Swiss calendar, so neither lookup reports an unknown code. The currency
 * constructors only point their base class at a record shared by the whole class.
 */
#include <currencies/currencies.hpp>

#include <ql/time/calendars/australia.hpp>
#include <ql/time/calendars/canada.hpp>
#include <ql/time/calendars/hongkong.hpp>
#include <ql/time/calendars/india.hpp>
#include <ql/time/calendars/japan.hpp>
#include <ql/time/calendars/switzerland.hpp>
#include <ql/time/calendars/unitedkingdom.hpp>
#include <ql/time/calendars/unitedstates.hpp>

#include <cstring>

namespace quorvex {

    using QuantLib::Rounding;

    namespace {

        // The code as the readers hand it over ends with the zero character
        // that the text conversion leaves: compare what comes before it.
        std::string codeText(const std::string& code) {
            return std::string(code.c_str(), std::strlen(code.c_str()));
        }

        // CHF has no value here: it falls under Other, which both switches answer with their Swiss
        // results. A new currency needs a value here, a row in lookup and a case in each switch.
        enum class Code { USD, INR, EUR, GBP, JPY, CAD, HKD, AUD, Other };

        Code lookup(const std::string& code) {
            const std::string text = codeText(code);
            // The whole text must match, so usd or USDX find no row and end as Other.
            static const std::pair<const char*, Code> known[] = {
                {"USD", Code::USD}, {"INR", Code::INR}, {"EUR", Code::EUR}, {"GBP", Code::GBP},
                {"JPY", Code::JPY}, {"CAD", Code::CAD}, {"HKD", Code::HKD}, {"AUD", Code::AUD}};
            for (const auto& entry : known)
                if (text == entry.first)
                    return entry.second;
            return Code::Other;
        }

    }

    // Each record is a function-local static: built once, on the first
    // construction, with the initialisation guarded by the language.
#define QUORVEX_CURRENCY(Class, ...)                                                               \
    Class::Class() {                                                                               \
        static const auto data = QuantLib::ext::make_shared<Data>(__VA_ARGS__);                    \
        data_ = data;                                                                              \
    }

    // In the print formats %1 is the amount, %2 the code and %3 the symbol, so 12.5 Canadian
    // dollars print as Can$ 12.50. The yen format shows no decimals, and the euro format prints
    // the code in place of the symbol. A default Rounding leaves amounts unrounded;
    // ClosestRounding(2) rounds them to two decimals.
    QUORVEX_CURRENCY(CADCurrency, "Canadian dollar", "CAD", 124, "Can$", "", 100, Rounding(),
                     "%3% %1$.2f")
    QUORVEX_CURRENCY(USDCurrency, "U.S. dollar", "USD", 840, "$", "\xA2", 100, Rounding(),
                     "%3% %1$.2f")
    QUORVEX_CURRENCY(HKDCurrency, "Honk Kong dollar", "HKD", 344, "HK$", "", 100, Rounding(),
                     "%3% %1$.2f")
    QUORVEX_CURRENCY(INRCurrency, "Indian rupee", "INR", 356, "Rs", "", 100, Rounding(),
                     "%3% %1$.2f")
    QUORVEX_CURRENCY(JPYCurrency, "Japanese yen", "JPY", 392, "\xA5", "", 100, Rounding(),
                     "%3% %1$.0f")
    QUORVEX_CURRENCY(CHFCurrency, "Swiss franc", "CHF", 756, "SwF", "", 100, Rounding(),
                     "%3% %1$.2f")
    QUORVEX_CURRENCY(EURCurrency, "European Euro", "EUR", 978, "", "", 100,
                     QuantLib::ClosestRounding(2), "%2% %1$.2f")
    QUORVEX_CURRENCY(GBPCurrency, "British pound sterling", "GBP", 826, "\xA3", "p", 100,
                     Rounding(), "%3% %1$.2f")
    QUORVEX_CURRENCY(AUDCurrency, "Australian dollar", "AUD", 36, "A$", "", 100, Rounding(),
                     "%3% %1$.2f")

#undef QUORVEX_CURRENCY

    QuantLib::Currency currencyFromCode(const std::string& code) {
        switch (lookup(code)) {
            case Code::USD: return USDCurrency();
            case Code::INR: return INRCurrency();
            case Code::EUR: return EURCurrency();
            case Code::GBP: return GBPCurrency();
            case Code::JPY: return JPYCurrency();
            case Code::CAD: return CADCurrency();
            case Code::HKD: return HKDCurrency();
            case Code::AUD: return AUDCurrency();
            case Code::Other: break;
        }
        // Reached for CHF and for unknown text alike, so a caller that must tell them apart has to
        // check the code itself.
        return CHFCurrency();
    }

    QuantLib::Calendar calendarFromCode(const std::string& code) {
        using namespace QuantLib;
        switch (lookup(code)) {
            case Code::USD: return UnitedStates(UnitedStates::NYSE);
            case Code::INR: return India(India::NSE);
            // EUR and GBP share one return, so changing it moves the business days of both.
            case Code::EUR:
            case Code::GBP: return UnitedKingdom(UnitedKingdom::Settlement);
            case Code::JPY: return Japan();
            case Code::CAD: return Canada();
            case Code::HKD: return HongKong(HongKong::HKEx);
            case Code::AUD: return Australia();
            case Code::Other: break;
        }
        return Switzerland();
    }

}
