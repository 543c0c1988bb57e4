// The figures of a rates book as JSON (format "quorvex-var rates",
// version 1), so that the tool and the Python module write the same text.

#ifndef quorvex_json_rates_hpp
#define quorvex_json_rates_hpp

#include <riskframework/rates.hpp>

#include <optional>
#include <string>

namespace quorvex::rates {

    //! The names of the files a book was read from, as the host was given them.
    struct RatesSources {
        std::string curve;
        std::string bonds;
        std::optional<std::string> history;
        std::optional<std::string> covariance;
    };

    //! the JSON text of the figures, one line per entry, ending with a newline
    std::string ratesJson(const RatesFigures& figures, const RatesSources& sources);

}

#endif
