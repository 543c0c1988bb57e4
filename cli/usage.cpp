/*
 * Prints a usage error on standard error and gives its exit status.
 */
#include "usage.hpp"

#include <iostream>

namespace quorvex::cli {

    int reportUsage(const UsageError& error) {
        std::cerr << "quorvex-var: " << error.reason << "\n"
                  << "Try 'quorvex-var --help'.\n";
        return 2;
    }

}
