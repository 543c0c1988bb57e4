// How the tool shows the warnings of a run's input.

#include "warnings.hpp"

#include <stdexcept>
#include <string>

namespace quorvex::cli {

    WarningWriter WarningPrinter::writer() {
        return [this](const InputWarning& warning) {
            if (++count_ > shown_)
                return;
            const std::string line = "quorvex-var: warning: " + warning.text() + "\n";
            std::fwrite(line.data(), 1, line.size(), out_);
        };
    }

    void WarningPrinter::finish() const {
        if (count_ > shown_)
            std::fprintf(out_, "quorvex-var: %zu more warning%s not shown\n", count_ - shown_,
                         count_ - shown_ == 1 ? "" : "s");
    }

    WarningWriter strictWarnings() {
        return [](const InputWarning& warning) {
            throw std::runtime_error(warning.text() + " (an error with --strict)");
        };
    }

}
