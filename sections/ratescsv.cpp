/*
 * Turns the CSV texts of a rates request into a RatesBook: a market curve, bonds, and either a
 * history of rates or a given covariance. readBook drives the readers, and each of them takes
 * trimmed records from recordsOf, with the header at index 0 and data from index 1. The curve and
 * the bonds find their columns by name through Header, while the history and the covariance go by
 * position. Values are converted through Cell, which carries file, line and column so that an
 * error can name its place. The first bad value throws, so no partly filled result is returned.
 */
#include <sections/csv.hpp>
#include <sections/ratescsv.hpp>

#include <currencies/currencies.hpp>

#include <ql/currencies/europe.hpp>
#include <ql/errors.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

namespace quorvex::rates {

    using namespace QuantLib;
    using cli::CsvRecord;

    namespace {

        // For a text of blanks only, the forward search stops at the end and the backward one at
        // the beginning, so first < last fails and the result is empty. The predicate takes
        // unsigned char because std::isspace is undefined for negative values.
        std::string trimmed(const std::string& text) {
            const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
            auto first = std::find_if_not(text.begin(), text.end(), blank);
            auto last = std::find_if_not(text.rbegin(), text.rend(), blank).base();
            return first < last ? std::string(first, last) : std::string();
        }

        std::string lower(std::string text) {
            for (char& c : text)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            return text;
        }

        // "bonds.csv: line 4, column 3 (coupon)"
        std::string place(const std::string& file, std::size_t line, std::size_t column = 0,
                          const std::string& name = std::string()) {
            // Columns count from 1 here, so callers add 1 to their index; 0 leaves the column out.
            std::string text = file + ": line " + std::to_string(line);
            if (column > 0)
                text += ", column " + std::to_string(column);
            if (!name.empty())
                text += " (" + name + ")";
            return text;
        }

        //! the records of a file, the header first; fails for a file without data rows
        std::vector<CsvRecord> recordsOf(const InputText& file) {
            // The delimiter is left at parseCsv's default, a comma, and is not detected. parseCsv
            // refuses records whose cell count differs from the header's, which is what lets the
            // readers index a row by a header column without a check.
            std::vector<CsvRecord> records = cli::parseCsv(file.text, file.name);
            QL_REQUIRE(!records.empty(), file.name << ": empty file, no header");
            QL_REQUIRE(records.size() > 1, file.name << ": a header and no rows");
            for (CsvRecord& r : records)
                for (std::string& cell : r.cells)
                    cell = trimmed(cell);
            return records;
        }

        //! The columns of a header by their lower-case names.
        class Header {
          public:
            // Keeps references to both arguments, so the file and the records must outlive the
            // Header.
            Header(const InputText& file, const CsvRecord& header) : file_(file), header_(header) {}

            // Only the header's cell is lowered, so `name` must be given in lower case. With a
            // repeated column name the leftmost one is found.
            std::optional<std::size_t> find(const std::string& name) const {
                for (std::size_t k = 0; k < header_.cells.size(); ++k)
                    if (lower(header_.cells[k]) == name)
                        return k;
                return std::nullopt;
            }
            std::size_t require(const std::string& name) const {
                const std::optional<std::size_t> k = find(name);
                if (!k) {
                    std::string has;
                    for (const std::string& cell : header_.cells)
                        has += (has.empty() ? "" : ", ") + cell;
                    QL_FAIL(place(file_.name, header_.line)
                            << ": no column " << name << " (the header has " << has << ")");
                }
                return *k;
            }
            //! fails for a column that is none of \p known
            void onlyKnown(const std::vector<std::string>& known) const {
                // Catches a misspelt optional column: without this, "isue" would merely make
                // find("issue") return nothing, and the dates in it would be ignored silently.
                for (std::size_t k = 0; k < header_.cells.size(); ++k)
                    QL_REQUIRE(std::find(known.begin(), known.end(), lower(header_.cells[k])) !=
                                   known.end(),
                               place(file_.name, header_.line, k + 1)
                                   << ": unknown column '" << header_.cells[k] << "'");
            }

          private:
            const InputText& file_;
            const CsvRecord& header_;
        };

        // A view of one cell: it refers to the file and the row and must not outlive them. The
        // column counts from 0, and where() shifts it to count from 1.
        struct Cell {
            const InputText& file;
            const CsvRecord& row;
            std::size_t column;
            std::string name;

            const std::string& text() const { return row.cells[column]; }
            std::string where() const { return place(file.name, row.line, column + 1, name); }
            double number() const {
                const std::string& cell = text();
                QL_REQUIRE(!cell.empty(), where() << ": empty cell");
                const char* first = cell.data();
                const char* last = first + cell.size();
                // std::from_chars does not accept a leading plus sign, so it is stepped over:
                // "+0.5" reads as 0.5.
                if (*first == '+')
                    ++first;
                double value = 0.0;
                const auto [end, error] = std::from_chars(first, last, value);
                // Demanding that parsing ends at the last character refuses "3.5%", which stops at
                // the percent sign. The finite test is needed because from_chars accepts "inf" and
                // "nan". The decimal mark is a point whatever the locale.
                QL_REQUIRE(error == std::errc() && end == last && first != last &&
                               std::isfinite(value),
                           where() << ": \"" << cell << "\" is not a number");
                return value;
            }
            Date date() const { return parseIsoDate(text(), where()); }
        };

        Currency currencyOf(const Cell& cell) {
            const Currency currency = currencyFromCode(cell.text());
            // The comparison is exact, case included: a currency is accepted only when its own
            // code is the very text of the cell.
            QL_REQUIRE(currency.code() == cell.text(),
                       cell.where() << ": \"" << cell.text() << "\" is not a known currency code");
            return currency;
        }

    }

    Date parseIsoDate(const std::string& text, const std::string& where) {
        // Gives -1 at the first character that is not a digit, a value that the range checks below
        // refuse, so signs and blanks inside a date cannot pass.
        const auto digits = [&](std::size_t from, std::size_t count) {
            int value = 0;
            for (std::size_t i = from; i < from + count; ++i) {
                if (!std::isdigit(static_cast<unsigned char>(text[i])))
                    return -1;
                value = value * 10 + (text[i] - '0');
            }
            return value;
        };
        // The length is tested before any character is read, so neither the dashes nor digits()
        // can index past the end of a short text.
        const bool shaped = text.size() == 10 && text[4] == '-' && text[7] == '-';
        const int y = shaped ? digits(0, 4) : -1, m = shaped ? digits(5, 2) : -1,
                  d = shaped ? digits(8, 2) : -1;
        static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        // The order of the tests matters: days[m - 1] is read only once m is known to be 1 to 12,
        // and isLeap is asked only about a year in range. 2024-02-29 passes with 28 + 1 days;
        // 2023-02-29 is refused.
        const bool valid = y >= 1901 && y <= 2199 && m >= 1 && m <= 12 && d >= 1 &&
                           d <= days[m - 1] + (m == 2 && Date::isLeap(y) ? 1 : 0);
        QL_REQUIRE(valid,
                   where << ": \"" << text << "\" is not a date YYYY-MM-DD between 1901 and 2199");
        return Date(d, static_cast<Month>(m), y);
    }

    MarketCurve readCurve(const InputText& file, const Date& asOf) {
        const std::vector<CsvRecord> records = recordsOf(file);
        const Header header(file, records.front());
        // Required columns are looked up before unknown ones are refused, so a header
        // "tenor,yield" is reported as lacking rate, together with the names it has.
        const std::size_t tenorColumn = header.require("tenor"),
                          rateColumn = header.require("rate");
        header.onlyKnown({"tenor", "rate", "currency"});
        const std::optional<std::size_t> currencyColumn = header.find("currency");
        std::vector<CurvePoint> points;
        std::optional<Currency> currency;
        for (std::size_t j = 1; j < records.size(); ++j) {
            const CsvRecord& row = records[j];
            const Cell tenor{file, row, tenorColumn, "tenor"}, rate{file, row, rateColumn, "rate"};
            CurvePoint p{parseTenor(tenor.text(), tenor.where()), rate.number(),
                         place(file.name, row.line)};
            // Catches rates typed in percent: 3.5 is refused, 0.035 passes, and so does a negative
            // rate such as -0.005.
            QL_REQUIRE(std::fabs(p.rate) < 1.0,
                       rate.where()
                           << ": " << p.rate << " is not a rate as a decimal (0.035 for 3.5 %)");
            points.push_back(p);
            if (currencyColumn) {
                const Cell code{file, row, *currencyColumn, "currency"};
                const Currency c = currencyOf(code);
                // The first data row sets the currency and each later row must repeat it. An empty
                // cell is not skipped here, as it is in readBonds, but goes to currencyOf like any
                // other code.
                QL_REQUIRE(!currency || *currency == c,
                           code.where() << ": " << c.code() << ", but the rows above are in "
                                        << currency->code() << ": one curve, one currency");
                currency = c;
            }
        }
        // A file without a currency column gives a curve in euro.
        return MarketCurve::fromPoints(asOf, points, currency ? *currency : Currency(EURCurrency()),
                                       file.name);
    }

    // Reads one bond from each data row, in file order. Cells are converted from name to frequency
    // and then the optional ones, so a row with several faults reports the first in that order,
    // whatever the order of the columns.
    std::vector<BondTerms> readBonds(const InputText& file) {
        const std::vector<CsvRecord> records = recordsOf(file);
        const Header header(file, records.front());
        const std::size_t name = header.require("name"), notional = header.require("notional"),
                          coupon = header.require("coupon"), maturity = header.require("maturity"),
                          frequency = header.require("frequency");
        header.onlyKnown(
            {"name", "notional", "coupon", "maturity", "frequency", "issue", "currency"});
        const std::optional<std::size_t> issue = header.find("issue"),
                                         currency = header.find("currency");
        std::vector<BondTerms> bonds;
        for (std::size_t j = 1; j < records.size(); ++j) {
            const CsvRecord& row = records[j];
            BondTerms b;
            b.where = place(file.name, row.line);
            const Cell nameCell{file, row, name, "name"};
            QL_REQUIRE(!nameCell.text().empty(), nameCell.where()
                                                     << ": empty cell: a bond needs a name");
            b.name = nameCell.text();
            b.notional = Cell{file, row, notional, "notional"}.number();
            b.coupon = Cell{file, row, coupon, "coupon"}.number();
            b.maturity = Cell{file, row, maturity, "maturity"}.date();
            const Cell frequencyCell{file, row, frequency, "frequency"};
            // Lowered first, so the file may write the frequency in any case.
            b.frequency = frequencyFromName(lower(frequencyCell.text()), frequencyCell.where());
            // Issue and currency may be missing as a column or left empty in a single row; either
            // way the field keeps the value a new BondTerms has.
            if (issue && !row.cells[*issue].empty())
                b.issue = Cell{file, row, *issue, "issue"}.date();
            if (currency && !row.cells[*currency].empty())
                b.currency = currencyOf(Cell{file, row, *currency, "currency"});
            bonds.push_back(b);
        }
        return bonds;
    }

    // Reads a date column followed by one column of rates for each tenor. The vectors dates, rows
    // and rates grow together, so one index describes the same record in all three, and records
    // stay in the file's order.
    NodeHistory readHistory(const InputText& file) {
        const std::vector<CsvRecord> records = recordsOf(file);
        const CsvRecord& header = records.front();
        QL_REQUIRE(lower(header.cells.front()) == "date",
                   place(file.name, header.line, 1)
                       << ": the first column is '" << header.cells.front() << "', not date");
        NodeHistory h;
        h.name = file.name;
        for (std::size_t k = 1; k < header.cells.size(); ++k)
            h.columns.push_back(parseTenor(header.cells[k], place(file.name, header.line, k + 1)));
        for (std::size_t j = 1; j < records.size(); ++j) {
            const CsvRecord& row = records[j];
            h.dates.push_back(Cell{file, row, 0, "date"}.date());
            // Keeps the file and line of each record, so that a later message about a row can
            // still say where it came from.
            h.rows.push_back(place(file.name, row.line));
            std::vector<double> rates;
            for (std::size_t k = 1; k < row.cells.size(); ++k)
                rates.push_back(Cell{file, row, k, header.cells[k]}.number());
            h.rates.push_back(rates);
        }
        return h;
    }

    // Reads a square matrix with tenors along the header and down the first column. The top left
    // cell is skipped, so it may hold any text.
    GivenCovariance readCovariance(const InputText& file) {
        const std::vector<CsvRecord> records = recordsOf(file);
        const CsvRecord& header = records.front();
        GivenCovariance g;
        g.name = file.name;
        for (std::size_t k = 1; k < header.cells.size(); ++k)
            g.tenors.push_back(parseTenor(header.cells[k], place(file.name, header.line, k + 1)));
        const std::size_t n = g.tenors.size();
        // Must come before the loop, which reads records[i + 1] for each of the n tenors: 3 tenors
        // need 3 rows below the header, 4 records in all.
        QL_REQUIRE(records.size() - 1 == n, file.name << ": " << n << " tenors in the header but "
                                                      << records.size() - 1 << " rows");
        g.values = Matrix(n, n);
        for (std::size_t i = 0; i < n; ++i) {
            const CsvRecord& row = records[i + 1];
            const Cell first{file, row, 0, "tenor"};
            const Tenor tenor = parseTenor(first.text(), first.where());
            // The parsed periods are compared, not their spelling. Without this check, rows in
            // another order would put covariances against the wrong tenors unnoticed. In the
            // message, row index 0 pairs with column 2, as column 1 holds the tenors.
            QL_REQUIRE(tenor.period == g.tenors[i].period,
                       first.where() << ": row " << tenor.text << " where the header's column "
                                     << i + 2 << " is " << g.tenors[i].text
                                     << ": give the rows in the header's order");
            // Column 0 of the row is its tenor, so matrix column k comes from cell k + 1.
            for (std::size_t k = 0; k < n; ++k)
                g.values[i][k] = Cell{file, row, k + 1, g.tenors[k].text}.number();
        }
        return g;
    }

    RatesBook readBook(const RatesRequest& request) {
        const Date asOf = parseIsoDate(request.asOf, "--as-of");
        // A braced list is evaluated from left to right, so faults in the curve, the nodes and the
        // bonds are reported in that order, before the options below are checked.
        RatesBook book{readCurve(request.curve, asOf), parseTenors(request.nodes, "--nodes"),
                       readBonds(request.bonds), CovarianceSource{}, request.settings};
        // Together with the next check this leaves exactly one source, so the else branch below
        // can dereference request.covariance without a test.
        QL_REQUIRE(!(request.history && request.covariance),
                   "give --history or --covariance, not both");
        QL_REQUIRE(request.history || request.covariance, "give --history or --covariance");
        QL_REQUIRE(!(request.ewma && request.covariance),
                   "--ewma weights a --history; it cannot go with --covariance");
        if (request.history)
            book.covariance.history = readHistory(*request.history);
        else
            book.covariance.given = readCovariance(*request.covariance);
        book.covariance.ewma = request.ewma;
        // An empty code leaves the currency that came with the request's settings.
        if (!request.currency.empty()) {
            book.settings.currency = currencyFromCode(request.currency);
            QL_REQUIRE(book.settings.currency.code() == request.currency,
                       "--currency: \"" << request.currency << "\" is not a known currency code");
        }
        return book;
    }

}
