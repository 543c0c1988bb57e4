// Prices read in place into log returns, newest first.

#include "prices.hpp"
#include "errors.hpp"

#include <calculator/pool.hpp>
#include <calculator/returns.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <sstream>

namespace quorvex::python {

    namespace {

        [[noreturn]] void badPrice(const std::vector<std::string>& names, std::size_t observation,
                                   std::size_t position, double price) {
            std::ostringstream message;
            message << "prices: row " << observation << " (from 0, oldest first), position '"
                    << names[position] << "': " << price << " is not a positive price";
            throw CalculationError(message.str());
        }

        void checkSizes(const PriceView& prices, const std::vector<double>& values,
                        const std::vector<std::string>& names) {
            if (values.size() != prices.positions) {
                std::ostringstream message;
                message << "values: " << values.size() << " given for " << prices.positions
                        << " positions (columns of the prices)";
                throw CalculationError(message.str());
            }
            if (names.size() != prices.positions) {
                std::ostringstream message;
                message << "names: " << names.size() << " given for " << prices.positions
                        << " positions";
                throw CalculationError(message.str());
            }
            for (std::size_t i = 0; i < values.size(); ++i)
                if (!std::isfinite(values[i])) {
                    std::ostringstream message;
                    message << "values: position '" << names[i] << "': " << values[i]
                            << " is not a number";
                    throw CalculationError(message.str());
                }
        }

        bool positivePrice(double price) {
            return price > 0.0 && std::isfinite(price);
        }

        /*! names the first price that is not positive in the order the
            observations come, newest first and across the positions
        */
        [[noreturn]] void firstBadPrice(const PriceView& prices,
                                        const std::vector<std::string>& names) {
            for (std::size_t k = prices.observations; k-- > 0;)
                for (std::size_t i = 0; i < prices.positions; ++i)
                    if (!positivePrice(prices.at(k, i)))
                        badPrice(names, k, i, prices.at(k, i));
            throw CalculationError("prices: a price is not a positive number");
        }

    }

    Inputs inputsFrom(const PriceView& prices, std::vector<double> values,
                      std::vector<std::string> names, double confidence, double horizon) {
        checkSizes(prices, values, names);
        const std::size_t n = prices.positions;
        const std::size_t days = prices.observations;
        const std::size_t N = days > 0 ? days - 1 : 0;

        Inputs inputs;
        inputs.returns = ReturnMatrix(n, N);
        inputs.oldestPrices.assign(n, 0.0);
        /* A few positions at a time: their prices, newest first, are read
           row by row into one series each, then turned into their rows of
           returns. Reading one column at a time would stride over the
           whole array once per position. The blocks run on the pool, each
           into rows of its own; a price that is not positive is named once
           all have run, as the first in the observations' order.
        */
        constexpr std::size_t block = 16;
        std::atomic<bool> positive{true};
        // some 20 operations a price, most of them its logarithm
        const std::size_t grain = std::max(block, grainFor(20 * days) / block * block);
        forEachBlock(days > 0 ? n : 0, grain, [&](std::size_t begin, std::size_t end) {
            std::vector<double> series(block * days);
            for (std::size_t first = begin; first < end; first += block) {
                const std::size_t width = std::min(block, end - first);
                bool all = true;
                for (std::size_t t = 0; t < days; ++t)
                    for (std::size_t j = 0; j < width; ++j) {
                        const double price = prices.at(days - 1 - t, first + j);
                        all &= positivePrice(price);
                        series[j * days + t] = price;
                    }
                if (!all) {
                    positive = false;
                    return;
                }
                for (std::size_t j = 0; j < width; ++j) {
                    logReturns(&series[j * days], inputs.returns.row(first + j), days);
                    inputs.oldestPrices[first + j] = series[j * days + days - 1];
                }
            }
        });
        if (!positive)
            firstBadPrice(prices, names);

        inputs.names = std::move(names);
        inputs.values = std::move(values);
        inputs.holdingPeriod = horizon;
        inputs.confidenceLevel = confidence;
        return inputs;
    }

}
