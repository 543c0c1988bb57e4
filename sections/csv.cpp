/*
 * Reads a price table and a list of positions from CSV text, checks both and turns them into the
 * Inputs of a calculation. Text goes through parseCsv, where libcsv fills a Collector and every
 * record comes out as wide as the first. From these records readCsvPrices builds one table of
 * dates and prices, newest first, and readCsvBooks groups the positions into books and cuts each
 * book's price series from that table. readCsvPortfolio joins the two steps for a single book, and
 * toInputs makes log returns from the result. Input that breaks a rule ends in a CsvError that
 * names the file and, where it can, the line and column as the file has them.
 */
#include "csv.hpp"

#include <calculator/numbertext.hpp>
#include <calculator/returns.hpp>
#include <currencies/currencies.hpp>
#include <document/utf8.hpp>

#include <csv.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <unordered_set>

namespace quorvex::cli {

    namespace {

        // what libcsv's callbacks fill: the records so far and the line being fed
        struct Collector {
            std::vector<CsvRecord> records;
            // the finished cells of the record in progress; a quoted cell with line breaks can
            // keep it open over several fed lines
            CsvRecord current;
            std::size_t line = 0;       // the line being fed
            std::size_t recordLine = 0; // the line the record in progress started on

            // libcsv calls this at the end of a cell, with the Collector that parseCsv hands over
            // as `self`. The first cell also stamps the record's line, from recordLine and not
            // from `line`, which has moved on if that cell spans several lines.
            static void field(void* text, std::size_t size, void* self) {
                auto* c = static_cast<Collector*>(self);
                if (c->current.cells.empty()) {
                    c->current.line = c->recordLine;
                    // as wide as the record before: one allocation per record
                    if (!c->records.empty())
                        c->current.cells.reserve(c->records.back().cells.size());
                }
                // copied by its size: the buffer is libcsv's own, reused for the next cell, and
                // ends in no zero byte
                c->current.cells.emplace_back(static_cast<const char*>(text), size);
            }
            // libcsv calls this when a row ends, from csv_parse or, for a last row without a line
            // end, from csv_fini
            static void record(int, void* self) {
                auto* c = static_cast<Collector*>(self);
                c->records.push_back(std::move(c->current));
                // field() takes empty cells as the sign of a new record, and a moved-from vector
                // is not bound to be empty
                c->current = CsvRecord();
            }
        };

        // libcsv's "row not begun": the next record starts on the line fed next
        constexpr int rowNotBegun = 0;

        // the place of a cell in errors: "prices.csv: line 4, column 3 (BETA)"
        std::string place(const std::string& file, std::size_t line, std::size_t column,
                          const std::string& name = std::string()) {
            // Lines and columns count from 1. Column 0 stands for the line as a whole and is left
            // out; callers that hold a cell's index add 1, and the number of dropped row name
            // columns.
            std::string text = file + ": line " + std::to_string(line);
            if (column > 0)
                text += ", column " + std::to_string(column);
            if (!name.empty())
                text += " (" + name + ")";
            return text;
        }

        std::string shownDelimiter(char delimiter) {
            return delimiter == '\t' ? std::string("tab") : "'" + std::string(1, delimiter) + "'";
        }

        std::string cells(std::size_t count) {
            return std::to_string(count) + (count == 1 ? " cell" : " cells");
        }

        // what likely makes a record narrower or wider than its header
        std::string widthHint(const CsvRecord& header, const CsvRecord& record, char delimiter) {
            // Text that was not split stays in the record with fewer cells, so that one is
            // searched. With ',' in use, a header "product;quantity" is 1 cell and a row "AAA;1,5"
            // is 2: the header is the narrow one, its ';' is found and proposed.
            const CsvRecord& narrow = header.cells.size() < record.cells.size() ? header : record;
            for (const char other : {';', ',', '\t'}) {
                if (other == delimiter)
                    continue;
                for (const std::string& cell : narrow.cells)
                    if (cell.find(other) != std::string::npos)
                        return ": is the delimiter " + shownDelimiter(other) +
                               "? try --delimiter " + shownDelimiter(other);
            }
            if (record.cells.size() > header.cells.size())
                return ": a cell that holds the delimiter " + shownDelimiter(delimiter) +
                       " must be quoted";
            return ": give every row as many cells as the header";
        }

        // a header of one cell that holds another delimiter
        void checkOneCellHeader(const CsvRecord& header, const std::string& file) {
            // A file read with the wrong delimiter can pass parseCsv: when no line holds the one
            // in use, each record is 1 cell, as wide as its header. "Date;AAA" read with ',' is
            // caught here, before the header checks complain of a missing name or column.
            if (header.cells.size() != 1)
                return;
            for (const char other : {';', '\t', ','})
                if (header.cells.front().find(other) != std::string::npos)
                    throw CsvError(place(file, header.line, 0) +
                                   ": the header is 1 cell: is the "
                                   "delimiter " +
                                   shownDelimiter(other) + "? try --delimiter " +
                                   shownDelimiter(other));
        }

        // The width comes first: the loop below and the later readers index a row's cells by the
        // header's positions, so a shorter row would be read past its end.
        void checkRecord(const CsvRecord& header, const CsvRecord& record, char delimiter,
                         const std::string& file) {
            const std::size_t width = header.cells.size();
            if (record.cells.size() != width)
                throw CsvError(place(file, record.line, 0) + ": " + cells(record.cells.size()) +
                               ", the header has " + std::to_string(width) +
                               widthHint(header, record, delimiter));
            for (std::size_t k = 0; k < width; ++k)
                if (!xmlSafeText(record.cells[k]))
                    throw CsvError(place(file, record.line, k + 1) +
                                   ": not UTF-8 text, or a control character");
        }

        std::size_t bomLength(const std::string& text) {
            // compare stops at the end of the text, so one of fewer than 3 bytes, an empty one
            // too, has no mark
            return text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
        }

        // where the line that starts at `at` ends: after its LF, CR LF or lone CR
        std::size_t lineEnd(const std::string& text, std::size_t at) {
            // a plain loop: find_first_of calls memchr once a byte
            std::size_t end = at;
            while (end < text.size() && text[end] != '\n' && text[end] != '\r')
                ++end;
            if (end == text.size())
                return text.size();
            // CR LF is one line end; taken as two it would count a line too many and shift the
            // line numbers in errors. In the text a, CR, LF, b the line from 0 ends at 3, and the
            // last one, without a line end, at 4, the text's size.
            if (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n')
                return end + 2;
            return end + 1;
        }

    }

    bool xmlSafeText(const std::string& text) {
        // printable ASCII, as most cells are, is safe as it stands
        std::size_t i = 0;
        while (i < text.size() && static_cast<unsigned char>(text[i]) >= 0x20 &&
               static_cast<unsigned char>(text[i]) < 0x80)
            ++i;
        // from the first other byte on, one character a turn; decodeUtf8 moves `i` past what it
        // read
        while (i < text.size()) {
            const std::size_t start = i;
            const char32_t c = detail::decodeUtf8(text.data(), text.size(), i);
            // A replacement character that took a single byte stands for a malformed one; U+FFFD
            // written out in the text takes three bytes and passes. U+FFFE, U+FFFF and the control
            // characters below 0x20 other than tab, LF and CR are not allowed in XML 1.0.
            if ((c == 0xFFFD && i == start + 1) || c == 0xFFFE || c == 0xFFFF ||
                (c < 0x20 && c != '\t' && c != '\n' && c != '\r'))
                return false;
        }
        return true;
    }

    // Counts the candidates outside quotes up to the first line end outside quotes, which is the
    // header in a file that starts with one. "Date;AAA;BBB" counts 0 commas, 2 semicolons and 0
    // tabs and gives ';'.
    char detectDelimiter(const std::string& text) {
        std::size_t counts[3] = {0, 0, 0};
        const char candidates[3] = {',', ';', '\t'};
        bool quoted = false;
        for (std::size_t i = bomLength(text); i < text.size(); ++i) {
            const char c = text[i];
            // a doubled quote inside a quoted cell flips this twice and so leaves the state as it
            // was
            if (c == '"')
                quoted = !quoted;
            else if (!quoted && (c == '\n' || c == '\r'))
                break;
            else if (!quoted)
                for (std::size_t k = 0; k < 3; ++k)
                    counts[k] += c == candidates[k] ? 1 : 0;
        }
        // max_element returns the first of equal counts, so a tie goes to the comma, then to the
        // semicolon; with no candidate at all the comma is the answer, as for a header of one
        // column
        const std::size_t best =
            static_cast<std::size_t>(std::max_element(counts, counts + 3) - counts);
        return counts[best] > 0 ? candidates[best] : ',';
    }

    // Splits the text into records, header included, and checks each against the first. Delimiter
    // 0 asks for detection. An empty text gives an empty vector, not an error; the callers test
    // for it before they touch the header.
    std::vector<CsvRecord> parseCsv(const std::string& text, const std::string& file,
                                    char delimiter) {
        if (delimiter == 0)
            delimiter = detectDelimiter(text);
        csv_parser parser;
        // CSV_STRICT refuses a stray quote in place of guessing what it means. CSV_STRICT_FINI,
        // which works only along with it, makes csv_fini fail on a quoted cell still open at the
        // end; without it the rest of the file would pass as one cell.
        if (csv_init(&parser, CSV_STRICT | CSV_STRICT_FINI) != 0)
            throw CsvError(file + ": cannot start the CSV parser");
        // the parser itself lives on the stack; csv_free releases the buffer it holds, also when
        // an error is thrown below
        const std::unique_ptr<csv_parser, void (*)(csv_parser*)> owner(&parser, csv_free);
        csv_set_delim(&parser, static_cast<unsigned char>(delimiter));
        // libcsv grows a cell's buffer by this much at a time: its default of
        // 128 bytes makes a long cell cost a copy every 128 bytes, quadratic
        // wherever realloc cannot extend in place
        csv_set_blk_size(&parser, std::size_t{1} << 20);

        Collector c;
        std::size_t at = bomLength(text);
        // fed line by line, so that every record knows the line it starts on
        while (at < text.size()) {
            const std::size_t end = lineEnd(text, at);
            ++c.line;
            if (parser.pstate == rowNotBegun)
                c.recordLine = c.line;
            // csv_parse returns the bytes it took; fewer than it was given means that it stopped
            // at an error
            if (csv_parse(&parser, text.data() + at, end - at, Collector::field, Collector::record,
                          &c) != end - at)
                throw CsvError(place(file, c.line, 0) + ": " + csv_strerror(csv_error(&parser)) +
                               " (a quote out of place?)");
            at = end;
        }
        // Hands over a last record that has no line end, so it must run before the records are
        // checked. The error names the line where the open record started, as the end of the file
        // would say nothing of where the quote is.
        if (csv_fini(&parser, Collector::field, Collector::record, &c) != 0)
            throw CsvError(place(file, c.recordLine, 0) + ": a quoted cell is not closed");

        // The header is checked against itself too, for its text. With no records the loop does
        // not run and front() is not called.
        for (const CsvRecord& record : c.records)
            checkRecord(c.records.front(), record, delimiter, file);
        // a member of a local is not moved by itself on return; without the move all records would
        // be copied
        return std::move(c.records);
    }

    namespace {

        // ASCII letters only and no locale, so header names and missing marks compare the same
        // everywhere; bytes of UTF-8 characters stay as they are
        std::string lower(std::string text) {
            std::transform(text.begin(), text.end(), text.begin(), [](unsigned char ch) {
                return static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
            });
            return text;
        }

        // a whole cell as a finite number, read the same in every locale
        bool number(const std::string& cell, double& value, bool decimalComma) {
            // outlives the branch below, since `text` may point to it until the end
            std::string comma;
            const std::string* text = &cell;
            if (decimalComma) {
                // a comma is the decimal point; a point is not read
                if (cell.find('.') != std::string::npos)
                    return false;
                comma = cell;
                // All commas are replaced, and a second one is then refused below: "1,5" becomes
                // "1.5" and is read, while "1,234,5" becomes "1.234.5", where the reading stops at
                // the second point, short of the end.
                std::replace(comma.begin(), comma.end(), ',', '.');
                text = &comma;
            }
            if (plainDecimal(*text, value))
                return true;
            const char* first = text->data();
            const char* last = first + text->size();
            // from_chars takes a minus sign but no plus
            if (first != last && *first == '+')
                ++first;
            const auto [end, error] = std::from_chars(first, last, value);
            // The whole cell must be used up, so "12abc" fails. from_chars also reads "inf" and
            // "nan", which isfinite refuses; readCsvBooks relies on this, as there a NaN price
            // means that none was given.
            return error == std::errc() && end == last && first != last && std::isfinite(value);
        }

        // the marks of a missing value that spreadsheets and R write
        bool missingMark(const std::string& cell) {
            // every mark starts with a letter or '#': a price, with a digit
            if (!cell.empty() && cell.front() >= '0' && cell.front() <= '9')
                return false;
            const std::string l = lower(cell);
            return cell.empty() || l == "na" || l == "n/a" || l == "#n/a" || l == "nan" ||
                   l == "null";
        }

        // what the file likely needs for a cell that is not a number
        std::string numberHint(const std::string& cell, const CsvFormat& format) {
            // The comma hint is given only if the cell does read as a number that way: "1,5" gets
            // it, "1,234.5" does not, as number() with a decimal comma refuses a point.
            double value = 0.0;
            if (!format.decimalComma && cell.find(',') != std::string::npos &&
                number(cell, value, true))
                return ": with a decimal comma, try --decimal-comma";
            if (format.decimalComma && cell.find('.') != std::string::npos)
                return ": with --decimal-comma a number has a comma and no point";
            return std::string();
        }

        // one number cell, or an error that names it
        // (`shift` columns of row names were dropped before cell 0)
        double numberCell(const CsvRecord& record, std::size_t k, const std::string& name,
                          const std::string& file, const CsvFormat& format, std::size_t shift) {
            // `k` is the index after row names were dropped, and errors show the column of the
            // file: with k = 2 and shift = 1 it is column 4.
            const std::string& cell = record.cells[k];
            double value = 0.0;
            if (cell.empty())
                throw CsvError(place(file, record.line, k + 1 + shift, name) + ": empty cell");
            if (!number(cell, value, format.decimalComma))
                throw CsvError(place(file, record.line, k + 1 + shift, name) + ": \"" + cell +
                               "\" is not a number" + numberHint(cell, format));
            return value;
        }

        // R's write.csv: an empty first header names its row names
        void dropRowNames(std::vector<CsvRecord>& records) {
            // Needs at least one cell in each record. The callers look for a header of two cells
            // or more first, and parseCsv has made the rows as wide.
            for (CsvRecord& record : records)
                record.cells.erase(record.cells.begin());
        }

        // Settles which column holds the dates, then names the price columns. It may drop a column
        // from all records, so the rows must not be read before it has run.
        void readPriceHeader(std::vector<CsvRecord>& records, CsvPriceTable& table) {
            const std::string& file = table.file;
            CsvRecord& header = records.front();
            checkOneCellHeader(header, file);
            // An empty first header has two meanings. Followed by Date, it heads row names of no
            // interest, and the dates are in the file's second column. Otherwise the row names are
            // themselves the dates, nothing is dropped, and the column is treated as if it were
            // named Date.
            if (header.cells.front().empty() && header.cells.size() > 1 &&
                lower(header.cells[1]) == "date") {
                dropRowNames(records);
                table.dateColumn = 2;
            } else if (header.cells.front().empty()) {
                header.cells.front() = "Date"; // the row names are the dates
            }
            // the number of columns dropped, 0 or 1, added to the columns shown in errors
            const std::size_t shift = table.dateColumn - 1;
            if (lower(header.cells.front()) != "date")
                throw CsvError(place(file, header.line, 1) + ": the header starts with \"" +
                               header.cells.front() +
                               "\", not Date: the first column holds the dates and is named Date");
            if (header.cells.size() < 2)
                throw CsvError(place(file, header.line, 0) + ": no price column after Date");
            table.names.reserve(header.cells.size() - 1);
            table.columns.reserve(header.cells.size() - 1);
            for (std::size_t k = 1; k < header.cells.size(); ++k) {
                const std::string& name = header.cells[k];
                if (name.empty())
                    throw CsvError(place(file, header.line, k + 1 + shift) +
                                   ": a column without a name");
                // The size before push_back is the index the name is about to get, so `columns`
                // leads from a name to its place in `names` and to its series in `prices`. Names
                // are compared exactly, upper and lower case apart.
                if (!table.columns.emplace(name, table.names.size()).second)
                    throw CsvError(place(file, header.line, k + 1 + shift) + ": column " + name +
                                   " is repeated");
                table.names.push_back(name);
            }
        }

    }

    // Checks and collects the prices in the file's order, then sorts the dates and lays the prices
    // out again by column. Gaps stay in the table as NaN unless format.missing is `error`; whether
    // to drop or fill them is left to selectDates, since it depends on the columns a book uses.
    CsvPriceTable readCsvPrices(const std::string& text, const std::string& file,
                                const CsvFormat& format) {
        std::vector<CsvRecord> records = parseCsv(text, file, format.delimiter);
        if (records.empty())
            throw CsvError(file + ": empty file; the header Date,NAME1,NAME2,... is missing");
        CsvPriceTable table;
        table.file = file;
        readPriceHeader(records, table);
        const std::size_t shift = table.dateColumn - 1;
        // two returns at least, for their sample covariance
        if (records.size() < 4)
            throw CsvError(file + ": " + std::to_string(records.size() - 1) +
                           " price rows; the statistics need 3 dates at least");

        const double missing = std::numeric_limits<double>::quiet_NaN();
        // indices into `records`, sorted in place of the records themselves; record 0 is the
        // header, so they start at 1
        std::vector<std::size_t> rows;
        rows.reserve(records.size() - 1);
        std::unordered_map<std::string, std::size_t> lineOfDate;
        lineOfDate.reserve(records.size());
        // row by row as the file holds them, so that errors come in the file's order
        const std::size_t n = table.names.size(), m = records.size() - 1;
        // n prices for each row: record r has its own from (r - 1) * n on, which holds only as
        // long as each cell below pushes exactly one value, NaN for a missing one
        std::vector<double> byRow;
        byRow.reserve(n * m);
        for (std::size_t r = 1; r < records.size(); ++r) {
            const CsvRecord& row = records[r];
            const std::string& date = row.cells.front();
            if (!isoDate(date))
                throw CsvError(place(file, row.line, 1 + shift, "Date") + ": \"" + date +
                               "\" is not a date (YYYY-MM-DD)");
            // On a repeated date emplace changes nothing and `known` is the first entry, so the
            // error can name both lines. The sorted dates are therefore all different.
            const auto [known, added] = lineOfDate.emplace(date, row.line);
            if (!added)
                throw CsvError(place(file, row.line, 1 + shift, "Date") + ": " + date +
                               " is repeated (line " + std::to_string(known->second) + ")");
            for (std::size_t k = 1; k < row.cells.size(); ++k) {
                const std::string& name = table.names[k - 1];
                // tested before the number is read, as numberCell would refuse "NA" or an empty
                // cell as an error whatever --missing says
                if (missingMark(row.cells[k])) {
                    if (format.missing == MissingPrices::error)
                        throw CsvError(place(file, row.line, k + 1 + shift, name) +
                                       (row.cells[k].empty()
                                            ? std::string(": empty cell")
                                            : ": \"" + row.cells[k] + "\", a missing price") +
                                       "; try --missing drop or --missing ffill");
                    byRow.push_back(missing);
                    continue;
                }
                const double price = numberCell(row, k, name, file, format, shift);
                // toInputs takes logarithms of the prices, which zero and negative numbers do not
                // have
                if (price <= 0.0)
                    throw CsvError(place(file, row.line, k + 1 + shift, name) + ": price " +
                                   row.cells[k] + " is not positive");
                byRow.push_back(price);
            }
            rows.push_back(r);
        }
        // ISO dates sort as texts; newest first, as the document lists them
        std::sort(rows.begin(), rows.end(), [&records](std::size_t a, std::size_t b) {
            return records[a].cells.front() > records[b].cells.front();
        });
        table.prices.resize(n * m);
        table.dates.reserve(m);
        table.lines.reserve(m);
        for (std::size_t t = 0; t < m; ++t) {
            const std::size_t r = rows[t];
            table.dates.push_back(records[r].cells.front());
            table.lines.push_back(records[r].line);
            // From rows to columns: each name gets m prices in a row, newest first. With n = 2 and
            // m = 3, the price of name 1 at the newest date goes to prices[1 * 3 + 0], and its
            // older ones follow at 4 and 5.
            const double* row = byRow.data() + (r - 1) * n;
            for (std::size_t k = 0; k < n; ++k)
                table.prices[k * m + t] = row[k];
        }
        return table;
    }

    namespace {

        // the columns of the positions file, by the names of its header
        struct PositionColumns {
            // from 1; 0: absent
            std::size_t product = 0, quantity = 0, price = 0, value = 0, currency = 0, book = 0;
            // The numbers above count the cells that are left after the drop: subtract 1 for an
            // index into a row, add this for the column in the file.
            std::size_t shift = 0; // 1 when R's row names come first
        };

        // Accepts the columns in any order and in any case of letters. A header needs product and
        // either value alone or quantity with an optional price; currency and book may be added to
        // both forms.
        PositionColumns readPositionHeader(std::vector<CsvRecord>& records,
                                           const std::string& file) {
            PositionColumns columns;
            checkOneCellHeader(records.front(), file);
            // the names may come in any order, so an empty first header is enough here, whatever
            // follows it
            if (records.front().cells.size() > 1 && records.front().cells.front().empty()) {
                dropRowNames(records);
                columns.shift = 1;
            }
            // taken after the drop, so that the indices match the rows as they now are
            const CsvRecord& header = records.front();
            for (std::size_t k = 0; k < header.cells.size(); ++k) {
                const std::string name = lower(header.cells[k]);
                std::size_t* column = name == "product"    ? &columns.product
                                      : name == "quantity" ? &columns.quantity
                                      : name == "price"    ? &columns.price
                                      : name == "value"    ? &columns.value
                                      : name == "currency" ? &columns.currency
                                      : name == "book"     ? &columns.book
                                                           : nullptr;
                if (!column)
                    throw CsvError(place(file, header.line, k + 1 + columns.shift) +
                                   ": unknown column \"" + header.cells[k] +
                                   "\" (product, quantity, price, value, currency, book)");
                // 0 means not seen yet, as a column found is stored from 1
                if (*column != 0)
                    throw CsvError(place(file, header.line, k + 1 + columns.shift) + ": column " +
                                   name + " is repeated");
                *column = k + 1;
            }
            if (columns.product == 0)
                throw CsvError(place(file, header.line, 0) + ": no product column");
            if (columns.value != 0 && (columns.quantity != 0 || columns.price != 0))
                throw CsvError(place(file, header.line, 0) +
                               ": a value column stands for quantity and price: give "
                               "product,value or product,quantity[,price]");
            // also refuses a price without a quantity, which gives no value
            if (columns.value == 0 && columns.quantity == 0)
                throw CsvError(place(file, header.line, 0) +
                               ": no quantity column; give product,quantity[,price] or "
                               "product,value");
            return columns;
        }

        // Reads one row by the columns found. It takes the file name and the default currency from
        // the portfolio, so those must be set before the call.
        CsvPortfolio::Position readPosition(const CsvRecord& row, const PositionColumns& columns,
                                            const CsvPortfolio& portfolio,
                                            const CsvFormat& format) {
            const std::string& file = portfolio.positionsFile;
            CsvPortfolio::Position position;
            position.line = row.line;
            position.product = row.cells[columns.product - 1];
            if (columns.value != 0) {
                position.valued = true;
                position.value =
                    numberCell(row, columns.value - 1, "value", file, format, columns.shift);
                // one unit at the price of the whole, so that price times quantity is the value
                // here too
                position.quantity = 1.0;
                position.price = position.value;
            } else {
                position.quantity =
                    numberCell(row, columns.quantity - 1, "quantity", file, format, columns.shift);
                // NaN: the newest price of the dates that the book keeps
                position.price = std::numeric_limits<double>::quiet_NaN();
                // an empty price counts as omitted, whereas an empty quantity or value is an error
                // in numberCell
                if (columns.price != 0 && !row.cells[columns.price - 1].empty())
                    position.price =
                        numberCell(row, columns.price - 1, "price", file, format, columns.shift);
                // NaN as long as the price is; readCsvBooks sets both once the book's dates are
                // chosen
                position.value = position.price * position.quantity;
            }
            position.currency = portfolio.parameters.currency;
            if (columns.currency != 0 && !row.cells[columns.currency - 1].empty())
                position.currency = row.cells[columns.currency - 1];
            return position;
        }

        // the dates this book keeps and their prices, as --missing says
        void selectDates(const CsvPriceTable& prices, const std::vector<std::size_t>& used,
                         const CsvFormat& format, CsvPortfolio& book) {
            const std::size_t m = prices.dates.size();
            // Only the columns in `used` decide, so a gap in a price that the book does not hold
            // costs it no date. Under `drop` one gap in a used column takes the date from all of
            // the book's series, which keeps them equally long.
            std::vector<bool> keep(m, true);
            if (format.missing == MissingPrices::drop)
                for (const std::size_t column : used)
                    for (std::size_t t = 0; t < m; ++t)
                        keep[t] = keep[t] && !std::isnan(prices.price(column, t));
            for (std::size_t t = 0; t < m; ++t)
                if (keep[t])
                    book.dates.push_back(prices.dates[t]);
            // readCsvPrices has already asked for 3 rows, so with its tables only dropped dates
            // lead here
            if (book.dates.size() < 3)
                throw CsvError(prices.file + ": " + std::to_string(book.dates.size()) +
                               " dates where every position has a price; the statistics need 3 "
                               "dates at least: try --missing ffill");
            book.prices.reserve(used.size());
            // one series for each entry of `used`, in its order: prices[i] belongs to
            // positions[i], and a product held twice has its series twice
            for (const std::size_t column : used) {
                const double* series = prices.series(column);
                std::vector<double> kept;
                kept.reserve(book.dates.size());
                // Then from the second oldest to the newest, so that a filled price is carried on
                // through a longer gap. Newest first, the series NaN, NaN, 12, 10 becomes 12, 12,
                // 12, 10.
                for (std::size_t t = 0; t < m; ++t)
                    if (keep[t])
                        kept.push_back(series[t]);
                // carried forward from the older dates, which come last
                for (std::size_t t = kept.size() - 1; t-- > 0;)
                    if (std::isnan(kept[t]))
                        kept[t] = kept[t + 1];
                // The fill has no older price for the last entry, so a gap there remains. It can
                // occur only when no date was dropped for gaps, so the last line in the table is
                // the line of this date.
                if (std::isnan(kept.back()))
                    throw CsvError(place(prices.file, prices.lines.back(),
                                         column + 1 + prices.dateColumn, prices.names[column]) +
                                   ": the oldest date has no price, and none is carried into "
                                   "it: try --missing drop");
                book.prices.push_back(std::move(kept));
            }
        }

    }

    // Groups the rows by book, in the order in which the books first appear; without a book column
    // they all share the empty name and form one book. Prices are cut and omitted ones filled in
    // only after the last row, when all columns that a book uses are known.
    std::vector<CsvPortfolio> readCsvBooks(const CsvPriceTable& prices,
                                           const std::string& positionsText,
                                           const std::string& positionsFile,
                                           const CsvParameters& parameters,
                                           const CsvFormat& format) {
        std::vector<CsvRecord> records = parseCsv(positionsText, positionsFile, format.delimiter);
        if (records.empty())
            throw CsvError(positionsFile +
                           ": empty file; the header product,quantity[,price][,currency] or "
                           "product,value[,currency] is missing");
        const PositionColumns columns = readPositionHeader(records, positionsFile);
        if (records.size() < 2)
            throw CsvError(positionsFile + ": no positions after the header");

        std::vector<CsvPortfolio> books;
        std::vector<std::vector<std::size_t>> used; // each book's price columns
        std::unordered_map<std::string, std::size_t> bookIndex;
        for (std::size_t r = 1; r < records.size(); ++r) {
            const CsvRecord& row = records[r];
            const std::string name = columns.book != 0 ? row.cells[columns.book - 1] : "";
            if (columns.book != 0 && name.empty())
                throw CsvError(
                    place(positionsFile, row.line, columns.book + columns.shift, "book") +
                    ": empty cell; name the position's book");
            // Rows of a book need not be adjacent: for the books A, B, A the third row finds index
            // 0 again and adds to the first. `used` grows along with `books`, so one index serves
            // both.
            const auto [at, added] = bookIndex.emplace(name, books.size());
            if (added) {
                books.emplace_back();
                books.back().book = name;
                books.back().parameters = parameters;
                books.back().positionsFile = positionsFile;
                books.back().currencyColumn =
                    columns.currency != 0 ? columns.currency + columns.shift : 0;
                books.back().productColumn = columns.product + columns.shift;
                used.emplace_back();
            }
            // taken anew for each row, since emplace_back may move the books
            CsvPortfolio& book = books[at->second];
            const std::string& product = row.cells[columns.product - 1];
            const auto found = prices.columns.find(product);
            if (found == prices.columns.end())
                throw CsvError(
                    place(positionsFile, row.line, columns.product + columns.shift, "product") +
                    ": \"" + product + "\" is not a column of " + prices.file);
            book.positions.push_back(readPosition(row, columns, book, format));
            // pushed together with the position, so that both lists keep the same order, which the
            // price lookup below needs
            used[at->second].push_back(found->second);
        }
        for (std::size_t b = 0; b < books.size(); ++b) {
            selectDates(prices, used[b], format, books[b]);
            // an omitted price is the newest one that the book keeps
            for (std::size_t i = 0; i < books[b].positions.size(); ++i) {
                CsvPortfolio::Position& p = books[b].positions[i];
                // a price from the file is finite, so NaN can only mean an omitted one
                if (std::isnan(p.price)) {
                    p.price = books[b].prices[i].front();
                    p.value = p.price * p.quantity;
                }
            }
        }
        return books;
    }

    // Reads the prices first, so their errors come before those of the positions. There is at
    // least one book to return, because readCsvBooks throws when no row follows the header.
    CsvPortfolio readCsvPortfolio(const std::string& pricesText, const std::string& pricesFile,
                                  const std::string& positionsText,
                                  const std::string& positionsFile, const CsvParameters& parameters,
                                  const CsvFormat& format) {
        const CsvPriceTable prices = readCsvPrices(pricesText, pricesFile, format);
        std::vector<CsvPortfolio> books =
            readCsvBooks(prices, positionsText, positionsFile, parameters, format);
        if (books.size() > 1)
            throw CsvError(positionsFile + ": " + std::to_string(books.size()) +
                           " books; one run takes one: give --output-dir to compute each");
        return std::move(books.front());
    }

    Inputs toInputs(const CsvPortfolio& portfolio) {
        Inputs inputs;
        const std::size_t n = portfolio.positions.size();
        const std::size_t m = portfolio.dates.size();
        // m prices give m - 1 returns; the test keeps the unsigned difference from wrapping round
        // when there are no dates
        inputs.returns = ReturnMatrix(n, m > 0 ? m - 1 : 0);
        for (std::size_t i = 0; i < n; ++i) {
            const CsvPortfolio::Position& position = portfolio.positions[i];
            const std::vector<double>& prices = portfolio.prices[i];
            inputs.names.push_back(position.product);
            inputs.values.push_back(position.value);
            logReturns(prices.data(), inputs.returns.row(i), m);
            // the series runs from newest to oldest, so the last price is the oldest
            inputs.oldestPrices.push_back(prices.back());
        }
        inputs.holdingPeriod = portfolio.parameters.holdingPeriod;
        inputs.confidenceLevel = portfolio.parameters.confidenceLevel;
        inputs.currency = portfolio.parameters.currency;
        inputs.dates = portfolio.dates;
        // as the equivalent document reads them: a code outside the catalogue is the franc
        const std::string reporting = currencyFromCode(portfolio.parameters.currency).code();
        for (const CsvPortfolio::Position& position : portfolio.positions) {
            const std::string code = currencyFromCode(position.currency).code();
            // Compares the codes of the catalogue and not the texts. A position whose code is the
            // reporting one gets the text of inputs.currency as the parameters spell it, so
            // comparing the two as plain texts finds them equal.
            inputs.positionCurrencies.push_back(code == reporting ? inputs.currency : code);
        }
        return inputs;
    }

}
