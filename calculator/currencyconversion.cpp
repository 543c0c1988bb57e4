/*
 * Brings the values of positions held in several currencies into the reporting currency and words
 * the warning for a book left unconverted. inReportingCurrency works on a copy of the inputs: it
 * first collects one rate per foreign code, from the listed quotes or from a dated series, and
 * then scales the values in a last step that both methods share. The series method also adds the
 * currency's moves to the returns. The functions agree on a position's currency because they all
 * ask currencyOf. A missing or unusable rate raises an error, and `applied` may then hold only
 * some of the rates.
 */
#include <calculator/currencyconversion.hpp>

#include <ql/errors.hpp>

#include <cmath>
#include <set>
#include <unordered_map>

namespace quorvex {

    std::string_view fxMethodName(FxMethod method) {
        switch (method) {
            case FxMethod::none: return "none";
            case FxMethod::spot: return "spot";
            case FxMethod::series: return "series";
        }
        // Reached only by a value outside the enumerators; without a default label, compilers can
        // warn when a new method is not handled.
        return "none";
    }

    namespace {

        // The list of currencies may be empty or shorter than the positions; a gap counts as the
        // reporting currency. The result refers into `inputs` and must not outlive it.
        const std::string& currencyOf(const Inputs& inputs, std::size_t i) {
            if (i < inputs.positionCurrencies.size() && !inputs.positionCurrencies[i].empty())
                return inputs.positionCurrencies[i];
            return inputs.currency;
        }

        // reporting-currency units per unit of `code`, from the listed rates
        double spotRate(const Inputs& inputs, const std::string& code) {
            // A full pass for the direct pair comes first, so a direct quote wins even when the
            // reverse one is listed before it. Among duplicates the first counts.
            for (const ExchangeQuote& q : inputs.exchangeRates)
                if (q.source == code && q.target == inputs.currency)
                    return q.rate;
            // With EUR reporting and a quote of 1.25 from EUR to USD, one USD is worth 1 / 1.25 =
            // 0.8 EUR. A quote of zero becomes infinite here and is refused by the caller's check.
            for (const ExchangeQuote& q : inputs.exchangeRates)
                if (q.source == inputs.currency && q.target == code)
                    return 1.0 / q.rate;
            QL_FAIL("no exchange rate from "
                    << code << " to " << inputs.currency << " (nor the reverse) among the "
                    << inputs.exchangeRates.size() << " exchange rates of the input");
        }

    }

    std::vector<std::string> foreignCurrencies(const Inputs& inputs) {
        std::set<std::string> codes;
        for (std::size_t i = 0; i < inputs.values.size(); ++i)
            if (currencyOf(inputs, i) != inputs.currency)
                codes.insert(currencyOf(inputs, i));
        return {codes.begin(), codes.end()};
    }

    std::optional<std::string> unconvertedCurrencies(const Inputs& inputs) {
        // Unlike foreignCurrencies, this keeps the reporting currency in the set, so a mixed book
        // is described with all its currencies.
        std::set<std::string> codes;
        for (std::size_t i = 0; i < inputs.values.size(); ++i)
            codes.insert(currencyOf(inputs, i));
        // A single currency still earns the warning when it is not the reporting one.
        if (codes.empty() || (codes.size() == 1 && *codes.begin() == inputs.currency))
            return std::nullopt;
        std::string list;
        std::size_t k = 0;
        // k is raised by the first test, so the second sees the count including this code: CHF,
        // EUR, USD gives "CHF, EUR and USD".
        for (const std::string& code : codes)
            list += (k++ == 0 ? "" : k == codes.size() ? " and " : ", ") + code;
        return "the positions are in " + list + " and their amounts are summed unconverted in " +
               inputs.currency;
    }

    Inputs inReportingCurrency(const Inputs& inputs, FxMethod method, const FxSeries* series,
                               CurrencyConversion& applied) {
        applied = CurrencyConversion();
        applied.method = method;
        Inputs out = inputs;
        // The copy keeps its position currencies here, so unconvertedCurrencies can still warn
        // about it.
        if (method == FxMethod::none)
            return out;
        const std::vector<std::string> foreign = foreignCurrencies(inputs);
        if (method == FxMethod::spot) {
            for (const std::string& code : foreign) {
                const double rate = spotRate(inputs, code);
                QL_REQUIRE(std::isfinite(rate) && rate > 0.0,
                           "the exchange rate from " << code << " to " << inputs.currency << " is "
                                                     << rate << ", not a positive number");
                applied.rates[code] = rate;
            }
        } else {
            QL_REQUIRE(series, "no exchange-rate series given");
            const std::size_t N = inputs.returns.observations();
            // N returns lie between N + 1 dates. A book wholly in the reporting currency needs no
            // dates, though the series itself must still be given.
            QL_REQUIRE(foreign.empty() || inputs.dates.size() == N + 1,
                       "the prices carry no dates to match with the exchange rates of "
                           << series->source);
            std::unordered_map<std::string, std::size_t> dateIndex;
            // emplace keeps the first entry of a repeated date.
            for (std::size_t t = 0; t < series->dates.size(); ++t)
                dateIndex.emplace(series->dates[t], t);
            // each foreign currency's log rates on the prices' dates
            std::map<std::string, std::vector<double>> logRates;
            for (const std::string& code : foreign) {
                std::size_t c = 0;
                while (c < series->currencies.size() && series->currencies[c] != code)
                    ++c;
                QL_REQUIRE(c < series->currencies.size(),
                           series->source << " has no column " << code << ": the positions in "
                                          << code << " need its rates");
                std::vector<double>& logs = logRates[code];
                logs.reserve(N + 1);
                for (const std::string& date : inputs.dates) {
                    const auto at = dateIndex.find(date);
                    QL_REQUIRE(at != dateIndex.end(), series->source << " has no rate on " << date
                                                                     << ", a date of the "
                                                                        "prices");
                    const double rate = series->rates[c][at->second];
                    QL_REQUIRE(std::isfinite(rate) && rate > 0.0,
                               series->source << ": the rate of " << code << " on " << date
                                              << " is not a positive number");
                    // Dates run from newest to oldest, so the first rate met is the one that
                    // values the position.
                    if (logs.empty())
                        applied.rates[code] = rate; // the newest date's
                    logs.push_back(std::log(rate));
                }
            }
            for (std::size_t i = 0; i < out.values.size(); ++i) {
                const auto found = logRates.find(currencyOf(inputs, i));
                if (found == logRates.end())
                    continue;
                const std::vector<double>& logs = found->second;
                double* r = out.returns.row(i);
                // Return t runs from date t + 1 to date t. The log of price times rate is a sum,
                // so the currency's log move is simply added: a rate going from 1.00 to 1.10 adds
                // ln 1.10, about 0.0953.
                for (std::size_t t = 0; t < N; ++t)
                    r[t] += logs[t] - logs[t + 1];
                // The oldest price takes the oldest date's rate, so that prices rebuilt from it
                // with the new returns are in the reporting currency throughout.
                if (i < out.oldestPrices.size())
                    out.oldestPrices[i] *= std::exp(logs.back());
            }
        }
        // Positions in the reporting currency have no entry in the rates and keep their value;
        // 1000 at a rate of 0.8 becomes 800.
        for (std::size_t i = 0; i < out.values.size(); ++i) {
            const auto rate = applied.rates.find(currencyOf(inputs, i));
            if (rate != applied.rates.end())
                out.values[i] *= rate->second;
        }
        // converted: every position now counts in the reporting currency
        out.positionCurrencies.clear();
        // With the list cleared, currencyOf answers the reporting currency for each position, so a
        // second conversion would not apply the rates twice.
        return out;
    }

}
