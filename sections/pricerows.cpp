// The price rows of a streamed document.

#include <sections/conversions.hpp>
#include <sections/pricerows.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvex::sections {

    // Each call adds exactly one entry to prices_, also for a short row, so the price of row r
    // stays at index r - 1.
    void PriceRows::add(const std::string_view* cells, std::size_t count) {
        const std::size_t row = ++rows_;
        if (row <= keep_) {
            std::vector<std::string>& kept = first_.emplace_back();
            for (std::size_t k = 0; k < count; ++k)
                kept.emplace_back(cells[k]);
        }
        if (count < 3) {
            short_.emplace_back(row, count);
            prices_.push_back(std::numeric_limits<double>::quiet_NaN());
        } else {
            bool whole = false;
            const double price = toDouble(cells[2], whole);
            prices_.push_back(price);
            // Written as a negation so that NaN, which fails every comparison, counts as unusual
            // too.
            if (!whole || !(price > 0.0) || !std::isfinite(price))
                unusual_.emplace_back(row, std::string(cells[2]));
        }
        // Only a change of cell 0 starts a run: rows A, A, B, A give runs at 1, 3 and 4. A row
        // without cells extends the current run.
        if (count == 0 || (!runs_.empty() && identifiers_.text(runs_.back().second) == cells[0]))
            return;
        runs_.emplace_back(row, identifiers_.add(cells[0]).first);
    }

    std::size_t PriceRows::firstShort(std::size_t from, std::size_t to) const {
        // Rows are added in ascending order, so short_ is sorted, and the pair with count 0 finds
        // an entry for `from` itself.
        const auto at =
            std::lower_bound(short_.begin(), short_.end(), std::make_pair(from, std::size_t(0)));
        return at != short_.end() && at->first <= to ? at->first : 0;
    }

    std::size_t PriceRows::cells(std::size_t row) const {
        const auto at =
            std::lower_bound(short_.begin(), short_.end(), std::make_pair(row, std::size_t(0)));
        return at != short_.end() && at->first == row ? at->second : 3;
    }

}
