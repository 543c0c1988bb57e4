/*
 * Turns two CSV texts, prices by date and positions, into the inputs of a calculation. parseCsv
 * feeds libcsv and returns records that each have as many cells as the header; readPrices sorts
 * the price rows newest first into one series per column; readCsvPortfolio then matches each
 * position to a price column. toInputs comes last and makes values and log returns from that
 * portfolio. Cells are indexed from 0, but messages and PositionColumns count columns from 1.
 * Input that fails a check throws a CsvError naming the file and, where known, the line and
 * column, so no half-read portfolio is returned.
 */
#include "csv.hpp"

#include <document/utf8.hpp>

#include <csv.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <memory>

namespace quorvex::cli {

    namespace {

        // what libcsv's callbacks fill: the records so far and the line being fed
        struct Collector {
            std::vector<CsvRecord> records;
            CsvRecord current;
            std::size_t line = 0;       // the line being fed
            std::size_t recordLine = 0; // the line the record in progress started on

            // libcsv hands back the Collector as self. The line is set at the first cell, from
            // recordLine rather than line: a quoted cell may end lines later, and errors should
            // point to where the record starts.
            static void field(void* text, std::size_t size, void* self) {
                auto* c = static_cast<Collector*>(self);
                if (c->current.cells.empty())
                    c->current.line = c->recordLine;
                c->current.cells.emplace_back(static_cast<const char*>(text), size);
            }
            // The moved-from record is replaced by a new one, so field finds no cells again and
            // sets the next record's line.
            static void record(int, void* self) {
                auto* c = static_cast<Collector*>(self);
                c->records.push_back(std::move(c->current));
                c->current = CsvRecord();
            }
        };

        // libcsv's "row not begun": the next record starts on the line fed next
        constexpr int rowNotBegun = 0;

        // the place of a cell in errors: "prices.csv: line 4, column 3 (BETA)"
        std::string place(const std::string& file, std::size_t line, std::size_t column,
                          const std::string& name = std::string()) {
            // Column 0 stands for the whole line and is left out.
            std::string text = file + ": line " + std::to_string(line);
            if (column > 0)
                text += ", column " + std::to_string(column);
            if (!name.empty())
                text += " (" + name + ")";
            return text;
        }

        // whether the text is UTF-8 that an XML document can hold
        bool xmlText(const std::string& text) {
            // The loop has no step of its own: decodeUtf8 moves i. A U+FFFD written in the text
            // takes three bytes, so one that used a single byte stands for a broken sequence. Tabs
            // and line ends pass; the other characters below 0x20, and U+FFFE and U+FFFF, are not
            // allowed in XML.
            for (std::size_t i = 0; i < text.size();) {
                const std::size_t start = i;
                const char32_t c = detail::decodeUtf8(text.data(), text.size(), i);
                if ((c == 0xFFFD && i == start + 1) || c == 0xFFFE || c == 0xFFFF ||
                    (c < 0x20 && c != '\t' && c != '\n' && c != '\r'))
                    return false;
            }
            return true;
        }

        // The width is tested before the cells, so the loop cannot run past a short record. The
        // readers further on rely on it too when they index cells by the header's columns.
        void checkRecord(const CsvRecord& record, std::size_t width, const std::string& file) {
            if (record.cells.size() != width)
                throw CsvError(place(file, record.line, 0) + ": " +
                               std::to_string(record.cells.size()) + " cells, the header has " +
                               std::to_string(width));
            for (std::size_t k = 0; k < width; ++k)
                if (!xmlText(record.cells[k]))
                    throw CsvError(place(file, record.line, k + 1) +
                                   ": not UTF-8 text, or a control character");
        }

    }

    std::vector<CsvRecord> parseCsv(const std::string& text, const std::string& file) {
        csv_parser parser;
        // CSV_STRICT refuses a stray quote inside a cell, and CSV_STRICT_FINI makes csv_fini fail
        // on an unclosed one instead of taking the rest as a cell.
        if (csv_init(&parser, CSV_STRICT | CSV_STRICT_FINI) != 0)
            throw CsvError(file + ": cannot start the CSV parser");
        // csv_free releases what the parser allocated, not the struct, which is on the stack; the
        // owner makes that happen on the throws below as well.
        const std::unique_ptr<csv_parser, void (*)(csv_parser*)> owner(&parser, csv_free);

        Collector c;
        // A UTF-8 byte order mark is skipped, or it would become part of the first header name and
        // Date would not be recognised.
        std::size_t at = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
        // fed line by line, so that every record knows the line it starts on
        while (at < text.size()) {
            // Without a further newline, find gives npos and min picks the last byte. For the
            // lines a,b and c,d with no final newline, 7 bytes, the ends are 4 and 7.
            const std::size_t end = std::min(text.find('\n', at), text.size() - 1) + 1;
            ++c.line;
            // Inside a quoted cell that spans lines the parser is in mid-row, so recordLine keeps
            // the line where the record began. Blank lines leave the parser between rows, and
            // recordLine moves on.
            if (parser.pstate == rowNotBegun)
                c.recordLine = c.line;
            if (csv_parse(&parser, text.data() + at, end - at, Collector::field, Collector::record,
                          &c) != end - at)
                throw CsvError(place(file, c.line, 0) + ": " + csv_strerror(csv_error(&parser)) +
                               " (a quote out of place?)");
            at = end;
        }
        // Also delivers a last record that has no newline, so it must run before the records are
        // checked.
        if (csv_fini(&parser, Collector::field, Collector::record, &c) != 0)
            throw CsvError(place(file, c.recordLine, 0) + ": a quoted cell is not closed");

        for (const CsvRecord& record : c.records)
            checkRecord(record, c.records.front().cells.size(), file);
        return std::move(c.records);
    }

    namespace {

        // Changes ASCII letters alone, whatever the locale; the bytes of longer UTF-8 characters
        // pass unchanged.
        std::string lower(std::string text) {
            std::transform(text.begin(), text.end(), text.begin(), [](unsigned char ch) {
                return static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
            });
            return text;
        }

        // a whole cell as a finite number, read the same in every locale
        bool number(const std::string& cell, double& value) {
            const char* first = cell.data();
            const char* last = first + cell.size();
            // from_chars ignores the locale and takes no leading plus sign, hence the step over
            // it. The test of end against last refuses trailing text such as 12abc, and isfinite
            // refuses inf and nan, which from_chars accepts.
            if (first != last && *first == '+')
                ++first;
            const auto [end, error] = std::from_chars(first, last, value);
            return error == std::errc() && end == last && first != last && std::isfinite(value);
        }

        // one number cell, or an error that names it
        double numberCell(const CsvRecord& record, std::size_t k, const std::string& name,
                          const std::string& file) {
            const std::string& cell = record.cells[k];
            double value = 0.0;
            if (cell.empty())
                throw CsvError(place(file, record.line, k + 1, name) + ": empty cell");
            if (!number(cell, value))
                throw CsvError(place(file, record.line, k + 1, name) + ": \"" + cell +
                               "\" is not a number");
            return value;
        }

        struct PriceTable {
            std::vector<std::string> names;          // the columns after Date
            std::vector<std::string> dates;          // newest first
            std::vector<std::vector<double>> series; // series[column][t]
        };

        // Date takes cell 0, so names[k - 1] is header cell k. Repeated names are refused because
        // positions look a product up by name and would find the first column alone. Date matches
        // in any case, while the other names are kept and compared as written.
        void readPriceHeader(const CsvRecord& header, const std::string& file, PriceTable& table) {
            if (lower(header.cells.front()) != "date")
                throw CsvError(place(file, header.line, 1) + ": the header starts with \"" +
                               header.cells.front() + "\", not Date");
            if (header.cells.size() < 2)
                throw CsvError(place(file, header.line, 0) + ": no price column after Date");
            for (std::size_t k = 1; k < header.cells.size(); ++k) {
                const std::string& name = header.cells[k];
                if (name.empty())
                    throw CsvError(place(file, header.line, k + 1) + ": a column without a name");
                if (std::find(table.names.begin(), table.names.end(), name) != table.names.end())
                    throw CsvError(place(file, header.line, k + 1) + ": column " + name +
                                   " is repeated");
                table.names.push_back(name);
            }
        }

        PriceTable readPrices(const std::string& text, const std::string& file) {
            const std::vector<CsvRecord> records = parseCsv(text, file);
            if (records.empty())
                throw CsvError(file + ": empty file; the header Date,NAME1,NAME2,... is missing");
            PriceTable table;
            readPriceHeader(records.front(), file, table);
            // two returns at least, for their sample covariance
            if (records.size() < 4)
                throw CsvError(file + ": " + std::to_string(records.size() - 1) +
                               " price rows; the statistics need 3 dates at least");

            // Pointers into records, which is const and lives to the end of the function, so the
            // sort moves pointers instead of rows.
            std::vector<const CsvRecord*> rows;
            std::map<std::string, std::size_t> lineOfDate;
            for (std::size_t r = 1; r < records.size(); ++r) {
                const CsvRecord& row = records[r];
                const std::string& date = row.cells.front();
                if (!isoDate(date))
                    throw CsvError(place(file, row.line, 1, "Date") + ": \"" + date +
                                   "\" is not a date (YYYY-MM-DD)");
                const auto [known, added] = lineOfDate.emplace(date, row.line);
                if (!added)
                    throw CsvError(place(file, row.line, 1, "Date") + ": " + date +
                                   " is repeated (line " + std::to_string(known->second) + ")");
                for (std::size_t k = 1; k < row.cells.size(); ++k) {
                    const double price = numberCell(row, k, table.names[k - 1], file);
                    // toInputs takes the logarithm of the price, which needs it to be above zero.
                    if (price <= 0.0)
                        throw CsvError(place(file, row.line, k + 1, table.names[k - 1]) +
                                       ": price " + row.cells[k] + " is not positive");
                }
                rows.push_back(&row);
            }
            // ISO dates sort as texts; newest first, as the document lists them
            std::sort(rows.begin(), rows.end(), [](const CsvRecord* a, const CsvRecord* b) {
                return a->cells.front() > b->cells.front();
            });
            table.series.assign(table.names.size(), std::vector<double>());
            // The cells were checked in file order, before the sort, so the first bad row in the
            // file is the one reported; numberCell cannot fail on them here.
            for (const CsvRecord* row : rows) {
                table.dates.push_back(row->cells.front());
                for (std::size_t k = 1; k < row->cells.size(); ++k)
                    table.series[k - 1].push_back(numberCell(*row, k, table.names[k - 1], file));
            }
            return table;
        }

        // the columns of the positions file, by the names of its header
        struct PositionColumns {
            std::size_t product = 0, quantity = 0, price = 0, currency = 0; // from 1; 0: absent
        };

        PositionColumns readPositionHeader(const CsvRecord& header, const std::string& file) {
            PositionColumns columns;
            for (std::size_t k = 0; k < header.cells.size(); ++k) {
                // Names match in any case and order. The header Quantity,Product gives quantity 1
                // and product 2, with price and currency left at 0. The pointer chosen here serves
                // both the repeat test and the assignment.
                const std::string name = lower(header.cells[k]);
                std::size_t* column = name == "product"    ? &columns.product
                                      : name == "quantity" ? &columns.quantity
                                      : name == "price"    ? &columns.price
                                      : name == "currency" ? &columns.currency
                                                           : nullptr;
                if (!column)
                    throw CsvError(place(file, header.line, k + 1) + ": unknown column \"" +
                                   header.cells[k] + "\" (product, quantity, price, currency)");
                if (*column != 0)
                    throw CsvError(place(file, header.line, k + 1) + ": column " + name +
                                   " is repeated");
                *column = k + 1;
            }
            for (const auto& [column, name] : {std::make_pair(columns.product, "product"),
                                               std::make_pair(columns.quantity, "quantity")})
                if (column == 0)
                    throw CsvError(place(file, header.line, 0) + ": no " + name + " column");
            return columns;
        }

        // Needs portfolio.positionsFile and portfolio.parameters set beforehand: the first names
        // the file in errors, the second gives the currency when the row has none.
        CsvPortfolio::Position readPosition(const CsvRecord& row, const PositionColumns& columns,
                                            const PriceTable& prices, const std::string& pricesFile,
                                            const CsvPortfolio& portfolio) {
            const std::string& file = portfolio.positionsFile;
            CsvPortfolio::Position position;
            position.line = row.line;
            position.product = row.cells[columns.product - 1];
            const auto found =
                std::find(prices.names.begin(), prices.names.end(), position.product);
            if (found == prices.names.end())
                throw CsvError(place(file, row.line, columns.product, "product") + ": \"" +
                               position.product + "\" is not a column of " + pricesFile);
            position.quantity = numberCell(row, columns.quantity - 1, "quantity", file);
            // The newest price is the default, front() because the series runs newest first. With
            // prices 121, 110, 100, a row without a price gets 121; a price in the row replaces
            // it.
            position.price =
                prices.series[static_cast<std::size_t>(found - prices.names.begin())].front();
            if (columns.price != 0 && !row.cells[columns.price - 1].empty())
                position.price = numberCell(row, columns.price - 1, "price", file);
            position.currency = portfolio.parameters.currency;
            if (columns.currency != 0 && !row.cells[columns.currency - 1].empty())
                position.currency = row.cells[columns.currency - 1];
            return position;
        }

    }

    CsvPortfolio readCsvPortfolio(const std::string& pricesText, const std::string& pricesFile,
                                  const std::string& positionsText,
                                  const std::string& positionsFile,
                                  const CsvParameters& parameters) {
        const PriceTable prices = readPrices(pricesText, pricesFile);
        CsvPortfolio portfolio;
        portfolio.parameters = parameters;
        portfolio.positionsFile = positionsFile;
        portfolio.dates = prices.dates;

        const std::vector<CsvRecord> records = parseCsv(positionsText, positionsFile);
        if (records.empty())
            throw CsvError(positionsFile +
                           ": empty file; the header product,quantity[,price][,currency] is "
                           "missing");
        const PositionColumns columns = readPositionHeader(records.front(), positionsFile);
        portfolio.currencyColumn = columns.currency;
        if (records.size() < 2)
            throw CsvError(positionsFile + ": no positions after the header");
        for (std::size_t r = 1; r < records.size(); ++r) {
            portfolio.positions.push_back(
                readPosition(records[r], columns, prices, pricesFile, portfolio));
            // Cannot miss, as readPosition has thrown for an unknown product. The series added
            // here belongs to the position just added, so both lists share an index; two positions
            // in one product each get a copy.
            const auto column = std::find(prices.names.begin(), prices.names.end(),
                                          portfolio.positions.back().product);
            portfolio.prices.push_back(
                prices.series[static_cast<std::size_t>(column - prices.names.begin())]);
        }
        return portfolio;
    }

    // Expects prices newest first and at least one per position, as prices.back() is the oldest;
    // readCsvPortfolio gives three or more.
    Inputs toInputs(const CsvPortfolio& portfolio) {
        Inputs inputs;
        const std::size_t n = portfolio.positions.size();
        const std::size_t m = portfolio.dates.size();
        inputs.returns = ReturnMatrix(n, m > 0 ? m - 1 : 0);
        for (std::size_t i = 0; i < n; ++i) {
            const CsvPortfolio::Position& position = portfolio.positions[i];
            const std::vector<double>& prices = portfolio.prices[i];
            inputs.names.push_back(position.product);
            inputs.values.push_back(position.price * position.quantity);
            // Prices 121, 110, 100 give two returns, ln 121 - ln 110 and ln 110 - ln 100, both
            // about 0.0953, the newest first. The test adds to t because m - 1 would wrap at m =
            // 0.
            for (std::size_t t = 0; t + 1 < m; ++t)
                inputs.returns(i, t) = std::log(prices[t]) - std::log(prices[t + 1]);
            inputs.oldestPrices.push_back(prices.back());
        }
        inputs.holdingPeriod = portfolio.parameters.holdingPeriod;
        inputs.confidenceLevel = portfolio.parameters.confidenceLevel;
        inputs.currency = portfolio.parameters.currency;
        inputs.dates = portfolio.dates;
        return inputs;
    }

}
