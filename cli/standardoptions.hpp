// The command line of the standard figures: the model and its conventions,
// the backtest, and the strict reading of numeric options.

#ifndef quorvex_cli_standardoptions_hpp
#define quorvex_cli_standardoptions_hpp

#include "usage.hpp"

#include <calculator/standard.hpp>

#include <CLI/CLI.hpp>

#include <string>

namespace quorvex::cli {

    //! The options of the standard figures as the command line gives them.
    struct StandardArgs {
        std::string model = "parametric";
        double ewma = 0.0;
        long long backtest = 0;
        long long testPeriod = 0;
        bool mean = false;
        std::string returns = "log";
        std::string quantile = "lower";
        std::string esTail = "whole";
        std::string covariance = "sample";
    };

    //! a check that the option's text is a decimal number (no hexadecimal, infinity or NaN)
    CLI::Validator decimalNumber();
    //! a check that the option's text is a whole number in decimal digits
    CLI::Validator wholeNumber();

    /*! adds --model, --ewma, --backtest, --test-period, --mean, --returns,
        --quantile, --es-tail and --covariance to `app`
    */
    void addStandardOptions(CLI::App& app, StandardArgs& args);

    /*! what is wrong with the options: an unknown name, a value out of its
        range, or an option that does not apply to the model; nothing when
        they can go together
    */
    UsageCheck checkStandardOptions(const CLI::App& app, const StandardArgs& args);

    //! the options of the calculator; only after checkStandardOptions() found nothing wrong
    StandardOptions standardOptions(const CLI::App& app, const StandardArgs& args);

}

#endif
