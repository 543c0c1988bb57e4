// What is wrong with a command line, as a value the checks return.

#ifndef quorvex_cli_usage_hpp
#define quorvex_cli_usage_hpp

#include <optional>
#include <string>

namespace quorvex::cli {

    //! A command line the tool cannot run, in the words it prints.
    struct UsageError {
        std::string reason;
    };

    //! what a check of the options returns: nothing when they can go together
    using UsageCheck = std::optional<UsageError>;

    /*! prints "quorvex-var: REASON" and where to find help on standard
        error; returns the exit status of a usage error, 2
    */
    int reportUsage(const UsageError& error);

}

#endif
