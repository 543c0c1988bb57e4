// What the run says about its input: the warnings of cells that look
// wrong, and the cause of a figure that is not a number.

#include <sections/sectionreader.hpp>
#include <calculator/remarks.hpp>
#include <calculator/results.hpp>
#include <currencies/currencies.hpp>
#include <sections/conversions.hpp>
#include <sections/pricerows.hpp>

#include <ql/errors.hpp>

#include <algorithm>
#include <cmath>
#include <locale>
#include <optional>
#include <sstream>

namespace quorvex {

    // Row 0 stands for the header and higher numbers for data rows, so a warning on row 3 of
    // "Portfolio" reads: file, section "Portfolio", data row 3, cell, message.
    std::string InputWarning::text() const {
        std::string where =
            row == 0 ? "header \"" + cell + "\"" : "data row " + std::to_string(row) + ", " + cell;
        return file + ": section \"" + section + "\": " + where + ": " + message;
    }

}

namespace quorvex::sections {

    namespace {

        std::string quoted(std::string_view cell) {
            std::string text;
            text.reserve(cell.size() + 2);
            text += '"';
            text += cell;
            text += '"';
            return text;
        }
        // a plain function, preferred to the stream manipulator that a std::string finds
        std::string quoted(const std::string& cell) {
            return quoted(std::string_view(cell));
        }

        // A number whose text goes on after it: "1O1" is read as 1.
        bool partlyNumber(std::string_view cell) {
            bool whole = false;
            // Text that does not start with a number gives NaN and is not partial; trailing blanks
            // still count as whole, so "12 " is not reported. The left operand must run first
            // because it sets whole.
            return !std::isnan(toDouble(cell, whole)) && !whole;
        }

        std::string readAs(std::string_view cell) {
            return quoted(cell) + " is read only in part, as " + describe(toDouble(cell));
        }

        // Whether the catalogue knows the code, the Swiss franc's own included.
        bool knownCurrency(std::string_view cell) {
            // An unknown code comes back as the Swiss franc, whose code differs from the cell:
            // "XYZ" gives CHF and fails, while "CHF" gives CHF and passes.
            return currencyFromCode(std::string(cell)).code() == cell;
        }

        std::string fallsBack(std::string_view cell) {
            return "currency " + quoted(cell) + " is not in the catalogue: read as the Swiss franc";
        }

    }

    // Without a callback the warning is dropped. checkParameters(), checkPortfolio() and
    // checkPrices() also test for it first, to skip the work of finding warnings that nobody
    // receives.
    void SectionReader::warn(InputWarning warning) const {
        if (options_.warnings)
            options_.warnings(warning);
    }

    void SectionReader::checkParameters(
        const std::string& path,
        const std::vector<std::pair<std::string, std::string>>& given) const {
        if (!options_.warnings)
            return;
        for (const auto& [name, value] : given) {
            // A lambda cannot capture a structured binding before C++20, so the name gets an
            // ordinary reference first.
            const std::string& key = name;
            const auto header = [&](std::string message) {
                warn({path, "GetVarParam", 0, key, std::move(message)});
            };
            const bool number = key == "VaRHoldingPeriod" || key == "VaRConfidenceLevel";
            if (number && partlyNumber(value))
                header(readAs(value));
            // Takes the number even from a partly read text, so one confidence level can earn a
            // second warning about its value.
            const double level = toDouble(value);
            if (key == "VaRConfidenceLevel") {
                if (const std::optional<std::string> remark = confidenceRemark(level))
                    header("confidence level " + describe(level) + " " + *remark);
            }
            if (key == "ReportingCurrency" && !knownCurrency(value))
                header(fallsBack(value));
        }
    }

    void SectionReader::checkPortfolio(const std::string& path, std::size_t positions) const {
        if (!options_.warnings)
            return;
        FirstOccurrences rows;
        rows.reserve(positions);
        for (std::size_t r = 1; r <= positions; ++r) {
            const auto cells = [this, r](std::size_t k) -> std::string_view {
                return positionCell(r, k);
            };
            const auto cell = [&](const char* which, std::string message) {
                warn({path, "Portfolio", r, which, std::move(message)});
            };
            if (partlyNumber(cells(3)))
                cell("cell 3 (unit price)", readAs(cells(3)));
            if (partlyNumber(cells(4)))
                cell("cell 4 (quantity)", readAs(cells(4)));
            if (!knownCurrency(cells(5)))
                cell("cell 5 (currency)", fallsBack(cells(5)));
            // add() gives the row that first held the name, or r itself for a new one: with names
            // A, B, A, row 3 gets 1 back and is reported against row 1.
            const std::size_t first = rows.add(cells(2), r);
            if (first != r)
                cell("cell 2 (product name)", "product name " + quoted(cells(2)) +
                                                  " is that of data row " + std::to_string(first) +
                                                  " too");
        }
    }

    void SectionReader::checkPrices(const std::string& path, std::size_t positions,
                                    std::size_t days) const {
        if (!options_.warnings)
            return;
        const TextTable& priceTable = sections_.priceTable;
        const std::vector<std::string>& names = sections_.names;
        if (!priceTable.empty() && !priceTable[0].empty() && partlyNumber(priceTable[0][0]))
            warn({path, "VarDataPeriod", 0, "day count", readAs(priceTable[0][0])});
        FirstOccurrences positionOf;
        positionOf.reserve(std::min(positions, names.size()));
        for (std::size_t p = 0; p < positions && p < names.size(); ++p)
            positionOf.add(names[p], p);
        if (priceRows_)
            return checkStreamedPrices(path, positions, days, positionOf);
        // Prices lie position by position after the header row, so position p and day t are at row
        // p * days + t + 1: with 250 days, the second position starts at row 251. The table must
        // have a row with at least three cells for each of them.
        for (std::size_t p = 0, row = 1; p < positions; ++p) {
            bool misplaced = false;
            for (std::size_t t = 0; t < days; ++t, ++row) {
                const std::vector<std::string>& cells = priceTable[row];
                if (partlyNumber(cells[2]))
                    warn({path, "VarDataPeriod", row, "cell 2 (price)", readAs(cells[2])});
                const std::size_t named = positionOf.find(cells[0]);
                // With a repeated name the index gives the first position that bears it, so the
                // name itself is compared too; otherwise the second bearer's own rows would be
                // reported. An identifier that belongs to no position passes without a warning.
                if (misplaced || named == TextIndex::none || named == p || cells[0] == names[p])
                    continue;
                // One report per position is enough: rows that are out of step would otherwise
                // repeat it day after day. Partly read prices are still reported.
                misplaced = true;
                warn({path, "VarDataPeriod", row, "cell 0 (identifier)",
                      "the row of a price of " + quoted(names[p]) + " names " + quoted(cells[0]) +
                          ": the rows do not line up with the positions"});
            }
        }
    }

}

namespace quorvex::sections {

    /* The same checks over streamed rows, in the same order: the texts of
       prices that are not wholly numbers are at hand, and cell 0 is read
       once for each run of rows that share it.
    */
    void SectionReader::checkStreamedPrices(const std::string& path, std::size_t positions,
                                            std::size_t days,
                                            const FirstOccurrences& positionOf) const {
        // These are pairs of row and text; the runs below are pairs of first row and identifier
        // index. Both cursors only move forward, which needs both lists in ascending row order.
        const auto& unusual = priceRows_->unusualPrices();
        auto next = unusual.begin();
        const auto& runs = priceRows_->identifierRuns();
        auto run = runs.begin();
        for (std::size_t p = 0, row = 1; p < positions; ++p) {
            const std::string& own = sections_.names[p];
            bool misplaced = false;
            std::size_t identifier = std::string::npos;
            bool other = false;
            for (std::size_t t = 0; t < days; ++t, ++row) {
                for (; next != unusual.end() && next->first < row; ++next) {
                }
                if (next != unusual.end() && next->first == row && partlyNumber(next->second))
                    warn({path, "VarDataPeriod", row, "cell 2 (price)", readAs(next->second)});
                // The run cursor falls behind while rows are skipped here; the loop below catches
                // up at the next position.
                if (misplaced)
                    continue;
                // the run of rows that holds this one: every row in range has cells
                for (; std::next(run) != runs.end() && std::next(run)->first <= row; ++run) {
                }
                // A new position needs a fresh answer even within the same run, since the verdict
                // depends on p; otherwise the name is looked up once per run. With 3 days and runs
                // starting at rows 1 (A) and 3 (B), row 3 still belongs to position A, so B is
                // looked up there and reported if it is another position.
                if (t == 0 || run->second != identifier) {
                    identifier = run->second;
                    const std::string_view cell = priceRows_->identifierText(identifier);
                    const std::size_t named = positionOf.find(cell);
                    other = named != TextIndex::none && named != p && cell != own;
                }
                if (!other)
                    continue;
                misplaced = true;
                warn({path, "VarDataPeriod", row, "cell 0 (identifier)",
                      "the row of a price of " + quoted(own) + " names " +
                          quoted(priceRows_->identifierText(identifier)) +
                          ": the rows do not line up with the positions"});
            }
        }
    }

}

namespace quorvex::sections {

    // Looks for the cause in a fixed order: prices, then portfolio numbers, then the holding
    // period, and last the search in the enclosing namespace. The first hit is the one named; the
    // result is empty when no figure is non-finite.
    std::optional<std::string> nonFiniteCause(const Reading& reading, const Results& figures) {
        const std::optional<std::string> figure = figures.firstNonFinite();
        if (!figure)
            return std::nullopt;
        const std::string so = ", so " + *figure + " is not a finite number";
        const std::string in = reading.path + ": section ";
        const std::vector<std::string>& names = reading.inputs.names;
        // the first price that is not a positive number, as the gathering reads them
        const auto days = static_cast<std::size_t>(reading.dayCount);
        if (!reading.badPrices.empty() && days > 0) {
            const CellOrigin& price = reading.badPrices.front();
            // Undoes the row layout that checkPrices() walks: with 250 days, row 502 gives p = 501
            // / 250 = 2 and t = 501 % 250 = 1, hence price 2 of position 3. The test of days above
            // prevents a division by zero.
            const std::size_t p = (price.row - 1) / days, t = (price.row - 1) % days;
            return in + "\"VarDataPeriod\": data row " + std::to_string(price.row) +
                   ", cell 2 (price " + std::to_string(t + 1) + " of position " +
                   std::to_string(p + 1) + " " + quoted(p < names.size() ? names[p] : "") +
                   "): " + quoted(price.text) + " is not a positive number" + so;
        }
        if (!reading.badNumbers.empty()) {
            const CellOrigin& number = reading.badNumbers.front();
            return in + "\"Portfolio\": data row " + std::to_string(number.row) + ", cell " +
                   std::to_string(number.cell) +
                   (number.cell == 3 ? " (unit price): " : " (quantity): ") + quoted(number.text) +
                   " is not a number" + so;
        }
        const double holding = reading.parameters.holdingPeriod;
        // Negated so that NaN, which fails every ordering comparison, is caught as well as a
        // negative period.
        if (!(holding >= 0.0))
            return in + "\"GetVarParam\": header \"VaRHoldingPeriod\": the holding period " +
                   describe(holding) + " is not a number of at least 0" + so;
        return quorvex::nonFiniteCause(reading.inputs, figures);
    }

    // Throws a QuantLib error with the cause as its message when there is one, and otherwise
    // returns without effect.
    void requireFinite(const Reading& reading, const Results& figures) {
        if (const std::optional<std::string> cause = nonFiniteCause(reading, figures))
            QL_FAIL(*cause);
    }

}
