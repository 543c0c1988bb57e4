// How the tool shows the warnings of a run's input.

#include "warnings.hpp"

#include <stdexcept>
#include <string>

namespace quorvex::cli {

    WarningWriter WarningPrinter::writer() {
        return [this](const InputWarning& warning) {
            // Counts warnings past the limit too, so finish() can work out the rest: with a limit
            // of 20, 23 warnings print 20 lines and leave 3 to report.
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

    void warnOfCurrencies(const Inputs& inputs, const StandardOptions& options,
                          const std::string& file, const WarningWriter& out) {
        if (options.fx != FxMethod::none || !out)
            return;
        const std::optional<std::string> message = unconvertedCurrencies(inputs);
        if (!message)
            return;
        // Rows count from 1, the vector from 0: with currency EUR and positions in EUR, EUR, USD
        // the loop stops at row 3. The size test comes before the element access, so a list with
        // no differing currency ends one past its last row without reading out of bounds.
        std::size_t row = 1;
        while (row <= inputs.positionCurrencies.size() &&
               inputs.positionCurrencies[row - 1] == inputs.currency)
            ++row;
        out(InputWarning{file, "Portfolio", row, "cell 5 (currency)",
                         *message + ": give --fx spot or --fx-prices FILE to convert them"});
    }

    WarningWriter strictWarnings() {
        return [](const InputWarning& warning) {
            throw std::runtime_error(warning.text() + " (an error with --strict)");
        };
    }

}
