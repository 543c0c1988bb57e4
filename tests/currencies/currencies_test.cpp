// The currency catalogue and the lookups by code.

#include <currencies/currencies.hpp>

#include <ql/time/calendars/switzerland.hpp>
#include <ql/time/calendars/unitedkingdom.hpp>
#include <ql/time/calendars/unitedstates.hpp>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace quorvex;
using QuantLib::Currency;
using QuantLib::Rounding;

namespace {

    // One expected row of the catalogue: a currency held by value next to the literals its
    // accessors must return. The catalogue test compares the two field by field, so a new currency
    // needs a row here to be covered.
    struct Record {
        Currency currency;
        const char* name;
        const char* code;
        int numeric;
        const char* symbol;
        const char* fractionSymbol;
        const char* format;
    };

}

TEST(Currencies, EachClassCarriesItsRecord) {
    // The symbols are single bytes such as \xA2 and are compared byte for byte, so a UTF-8
    // spelling of the same sign would fail. In the formats %1 is the amount, %2 the code and %3
    // the symbol; the euro row has an empty symbol and prints its code instead.
    const Record records[] = {
        {CADCurrency(), "Canadian dollar", "CAD", 124, "Can$", "", "%3% %1$.2f"},
        {USDCurrency(), "U.S. dollar", "USD", 840, "$", "\xA2", "%3% %1$.2f"},
        {HKDCurrency(), "Honk Kong dollar", "HKD", 344, "HK$", "", "%3% %1$.2f"},
        {INRCurrency(), "Indian rupee", "INR", 356, "Rs", "", "%3% %1$.2f"},
        {JPYCurrency(), "Japanese yen", "JPY", 392, "\xA5", "", "%3% %1$.0f"},
        {CHFCurrency(), "Swiss franc", "CHF", 756, "SwF", "", "%3% %1$.2f"},
        {EURCurrency(), "European Euro", "EUR", 978, "", "", "%2% %1$.2f"},
        {GBPCurrency(), "British pound sterling", "GBP", 826, "\xA3", "p", "%3% %1$.2f"},
        {AUDCurrency(), "Australian dollar", "AUD", 36, "A$", "", "%3% %1$.2f"},
    };
    for (const Record& r : records) {
        SCOPED_TRACE(r.code);
        EXPECT_EQ(r.currency.name(), r.name);
        EXPECT_EQ(r.currency.code(), r.code);
        EXPECT_EQ(r.currency.numericCode(), r.numeric);
        EXPECT_EQ(r.currency.symbol(), r.symbol);
        EXPECT_EQ(r.currency.fractionSymbol(), r.fractionSymbol);
        // Holds for the yen too, although its format prints no decimals.
        EXPECT_EQ(r.currency.fractionsPerUnit(), 100);
        EXPECT_EQ(r.currency.format(), r.format);
        EXPECT_TRUE(r.currency.triangulationCurrency().empty());
        // The euro is the one row with a rounding rule, so precision and digit are checked for it
        // alone.
        if (std::string(r.code) == "EUR") {
            EXPECT_EQ(r.currency.rounding().type(), Rounding::Closest);
            EXPECT_EQ(r.currency.rounding().precision(), 2);
            EXPECT_EQ(r.currency.rounding().roundingDigit(), 5);
        } else {
            EXPECT_EQ(r.currency.rounding().type(), Rounding::None);
        }
    }
}

TEST(Currencies, LookupByCodeFallsBackToSwissFranc) {
    // Strings with an inner zero are built with an explicit length, because a plain literal would
    // end at that zero. The lookup compares what stands before the first zero, exactly and with
    // case: "GBP\0junk" gives GBP, while "\0USD" has nothing before its zero and gives CHF.
    const std::pair<std::string, const char*> cases[] = {
        {"USD", "USD"},
        {"INR", "INR"},
        {"EUR", "EUR"},
        {"GBP", "GBP"},
        {"JPY", "JPY"},
        {"CAD", "CAD"},
        {"HKD", "HKD"},
        {"AUD", "AUD"},
        // codes as the readers hand them over, with a final zero character
        {std::string("EUR\0", 4), "EUR"},
        {std::string("GBP\0junk", 8), "GBP"},
        {"CHF", "CHF"},
        {"SEK", "CHF"},
        {"", "CHF"},
        {"usd", "CHF"},
        {" USD", "CHF"},
        {"USD ", "CHF"},
        {"USDX", "CHF"},
        {std::string("\0USD", 4), "CHF"},
    };
    for (const auto& [code, expected] : cases) {
        SCOPED_TRACE(code);
        EXPECT_EQ(currencyFromCode(code).code(), expected);
    }
}

TEST(Currencies, CopiesShareOneRecord) {
    const Currency first = currencyFromCode("USD");
    const Currency second = USDCurrency();
    EXPECT_EQ(first, second);
    // Equality of currencies compares names, so two separate records would pass the line above;
    // equal addresses prove that the record is shared.
    EXPECT_EQ(&first.name(), &second.name());
    EXPECT_NE(currencyFromCode("USD"), currencyFromCode("CAD"));
}

TEST(Currencies, FirstConstructionFromSeveralThreads) {
    // every thread must see the one record, fully built
    std::vector<const std::string*> names(8);
    std::vector<std::thread> threads;
    // Each thread writes its own element of a vector sized beforehand, so no lock is needed. The
    // temporary currency dies with its statement, and the pointer stays usable because the shared
    // record outlives it.
    for (std::size_t i = 0; i < names.size(); ++i)
        threads.emplace_back([&names, i] { names[i] = &AUDCurrency().name(); });
    for (auto& t : threads)
        t.join();
    for (const std::string* name : names) {
        EXPECT_EQ(name, names.front());
        EXPECT_EQ(*name, "Australian dollar");
    }
}

TEST(Currencies, CalendarByCode) {
    using namespace QuantLib;
    EXPECT_EQ(calendarFromCode("EUR"), UnitedKingdom(UnitedKingdom::Settlement));
    EXPECT_EQ(calendarFromCode("GBP"), UnitedKingdom(UnitedKingdom::Settlement));
    // The final zero character must be ignored here just as in the currency lookup.
    EXPECT_EQ(calendarFromCode(std::string("USD\0", 4)), UnitedStates(UnitedStates::NYSE));
    EXPECT_EQ(calendarFromCode("JPY").name(), "Japan");
    EXPECT_EQ(calendarFromCode("INR").name(), "National Stock Exchange of India");
    EXPECT_EQ(calendarFromCode("HKD").name(), "Hong Kong stock exchange");
    EXPECT_EQ(calendarFromCode("CAD").name(), "Canada");
    EXPECT_EQ(calendarFromCode("AUD").name(), "Australia");
    EXPECT_EQ(calendarFromCode("CHF"), Switzerland());
    // An unknown code ends at the Swiss calendar, matching the currency fallback to the franc.
    EXPECT_EQ(calendarFromCode("xyz"), Switzerland());
}
