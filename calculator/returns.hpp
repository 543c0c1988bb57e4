// Prices to log returns: the one conversion every reader of prices uses.

#ifndef quorvex_returns_hpp
#define quorvex_returns_hpp

#include <cmath>
#include <cstddef>

namespace quorvex {

    /*! The `days` - 1 log returns of `days` prices given newest first:
        returns[t] = ln prices[t] - ln prices[t + 1], one logarithm a
        price. `returns` may be `prices` itself (each price is read
        before its cell is written). Nothing is written for fewer than
        two prices.
    */
    inline void logReturns(const double* prices, double* returns, std::size_t days) {
        if (days < 2)
            return;
        double newer = std::log(prices[0]);
        for (std::size_t t = 0; t + 1 < days; ++t) {
            const double older = std::log(prices[t + 1]);
            returns[t] = newer - older;
            newer = older;
        }
    }

}

#endif
