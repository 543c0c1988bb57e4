// The facade's result document: the members' figures as text, replaced
// whole at the result path.

#include <facade/VaR.hpp>
#include <calculator/results.hpp>
#include <files/replace.hpp>

#include <ql/errors.hpp>

#include <chrono>

namespace quorvex {

    // Copies the summary and analysis rows out of the calculator's members into plain values, and
    // has them formatted as the result document. writeResult builds that text, replaces the file
    // with it and records the time taken, so the members must hold their final figures before it
    // is called.
    std::string CVaR::resultDocument() const {
        // the members, as hosts may have set them
        Results shown;
        const VaR_Summary& s = summary;
        // The values are matched by position, so their order must follow the fields of the
        // summary; a swapped pair of numbers would still compile.
        shown.summary = {s.PortfolioValue.value(),
                         s.VaR.value(),
                         s.VaRPercent,
                         s.ExpectedLoss.value(),
                         s.ExpectedLossPercent,
                         s.UndiversifiedVaR.value(),
                         s.DiversificationBenefit,
                         s.ExpectedShortfall.value(),
                         s.ExpectedShortfallPercent};
        // Both limits count: a positionCount of 3 with two analysis rows gives two rows.
        for (std::size_t i = 0; static_cast<double>(i) < positionCount && i < analysis.size();
             ++i) {
            const VaR_Analysis& row = analysis[i];
            // the name as the document held it, without the zero character
            // that the text conversion ends it with
            std::string name = row.ProductName;
            if (!name.empty() && name.back() == '\0')
                name.pop_back();
            shown.rows.push_back({std::move(name), row.CurrentValue.value(),
                                  row.MarginalVaR.value(), row.MarginalVaRPercent,
                                  row.ComponentVaR.value(), row.ComponentVaRPercent,
                                  row.IncrementalVaR.value(), row.IncrementalVaRPercent});
        }
        return quorvex::resultDocument(shown);
    }

    double CVaR::writeResult() {
        const auto started = std::chrono::steady_clock::now();
        try {
            // The text is complete before replaceFile starts, so an exception while building it
            // leaves the file untouched.
            files::replaceFile(resultPath_, resultDocument());
        } catch (const files::WriteError& e) {
            // Only write errors are translated, keeping their code; others pass through unchanged.
            throw ResultWriteError(__FILE__, __LINE__, BOOST_CURRENT_FUNCTION,
                                   e.busy() ? resultPath_ + " is " + e.reason()
                                            : "cannot write the result document " + resultPath_ +
                                                  ": " + e.reason(),
                                   e.code());
        }
        // Reached only after a successful write; a failed one leaves the earlier time in place.
        phases_.write =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        return 0.0;
    }

}
