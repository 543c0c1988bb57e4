// quorvex-var rates: the VaR of a bond book over the nodes of its curve.

#ifndef quorvex_cli_rates_hpp
#define quorvex_cli_rates_hpp

#include <riskframework/rates.hpp>

#include <string>

namespace quorvex::cli {

    //! runs "quorvex-var rates ARGS"; argv[0] is "rates". Returns the exit status.
    int ratesCommand(int argc, char** argv);

    //! the printed summary of a book's figures
    std::string ratesSummary(const rates::RatesFigures& figures, const std::string& bonds);

}

#endif
