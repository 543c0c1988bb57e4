/*
 * Builds the text summary of a run and tells whether standard output is a terminal.
 * standardSummary() writes a heading line, one line per model, then a table of at most five
 * positions ranked by the absolute component VaR of the first model alone. The helpers in the
 * unnamed namespace format the numbers, model choices and names that go into those lines.
 */
#include "summary.hpp"

#include <calculator/numbertext.hpp>
#include <report/reportformat.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#define STDOUT_FILENO 1
#else
#include <unistd.h>
#endif

namespace quorvex::cli {

    namespace {

        std::string number(double value) {
            return significant(value, 15);
        }

        // Adds a part only for the choices tested here, so a model with sample covariance and none
        // of the others shows as its bare name.
        std::string modelText(const StandardFigures& f) {
            std::string text(modelName(f.model));
            if (f.covariance != Covariance::sample)
                text += ", " + std::string(covarianceName(f.covariance)) + " covariance";
            if (f.returns == Returns::arithmetic)
                text += ", arithmetic returns";
            if (f.mean)
                text += ", mean";
            if (f.quantile == QuantileRule::interpolated)
                text += ", interpolated quantile";
            if (f.esTail == TailRule::fractional)
                text += ", fractional tail";
            return text;
        }

        //! a name as a terminal may show it: control characters as '?'
        std::string printable(std::string name) {
            // The cast keeps bytes from 0x80 up, as in UTF-8 names, from turning negative where
            // char is signed and being replaced as control characters.
            for (char& c : name)
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
                    c = '?';
            return name;
        }

        //! a name padded to the width, counted in bytes
        std::string padded(const std::string& name, std::size_t width) {
            // The size test comes first because the unsigned difference would wrap for a longer
            // name.
            return name.size() >= width ? name : name + std::string(width - name.size(), ' ');
        }

    }

    std::string standardSummary(const Inputs& inputs, const std::vector<StandardFigures>& models) {
        using report::amount;
        const std::string currency = inputs.currency.empty() ? "" : " " + inputs.currency;
        // front() needs at least one model in the list.
        const StandardFigures& first = models.front();
        std::string out = "Confidence " + number(inputs.confidenceLevel) + " %, horizon " +
                          number(inputs.holdingPeriod) + " intervals, " +
                          report::count(positionCount(first)) + " positions\n";
        for (const StandardFigures& f : models)
            out += "Model " + modelText(f) + ": VaR " + amount(f.var) + currency + ", ES " +
                   amount(f.expectedShortfall) + currency + "\n";
        std::vector<std::size_t> order(positionCount(first));
        std::iota(order.begin(), order.end(), std::size_t(0));
        // each size once: rows computed on demand are computed once each
        std::vector<double> sizes(order.size());
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            const double c = positionFigures(first, i).componentVaR;
            // A NaN would break the ordering the sort relies on; -1 puts non-finite values behind
            // the finite ones, whose size is at least 0.
            sizes[i] = std::isfinite(c) ? std::abs(c) : -1.0;
        }
        const auto size = [&sizes](std::size_t i) { return sizes[i]; };
        const std::size_t shown = std::min<std::size_t>(5, order.size());
        std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(shown),
                          order.end(), [&](std::size_t a, std::size_t b) {
                              // Equal sizes go by position index, which fixes the order:
                              // components 3, -7, NaN, 7 give sizes 3, 7, -1, 7 and the order 1,
                              // 3, 0, 2.
                              return size(a) > size(b) || (size(a) == size(b) && a < b);
                          });
        if (shown == 0)
            return out;
        std::vector<StandardPosition> largest;
        std::size_t width = 0;
        for (std::size_t k = 0; k < shown; ++k) {
            largest.push_back(positionFigures(first, order[k]));
            width = std::max(width, largest.back().productName.size());
        }
        out += "Largest contributors to the " + std::string(modelName(first.model)) +
               " VaR (component VaR, share):\n";
        for (const StandardPosition& p : largest) {
            // The width was measured on the raw names; printable() swaps byte for byte, so the
            // columns still line up.
            out += "  " + padded(printable(p.productName), width) + "  " + amount(p.componentVaR) +
                   currency + "  " + report::share(p.componentShare) + "\n";
        }
        return out;
    }

    bool standardOutputIsTerminal() {
        return isatty(STDOUT_FILENO) != 0;
    }

}
