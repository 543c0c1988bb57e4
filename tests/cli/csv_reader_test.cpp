// The CSV reader below the tool: records and the lines they start on, which
// every error message names.

#include <sections/csv.hpp>

#include <gtest/gtest.h>

using quorvex::cli::CsvError;
using quorvex::cli::CsvRecord;
using quorvex::cli::parseCsv;

namespace {

    std::vector<std::size_t> lines(const std::vector<CsvRecord>& records) {
        std::vector<std::size_t> out;
        for (const CsvRecord& r : records)
            out.push_back(r.line);
        return out;
    }

}

TEST(CsvReader, RecordsKnowTheLineTheyStartOn) {
    // a byte-order mark, CR LF line ends, blank lines, a quoted cell over
    // two lines and a last line without its end
    const std::string text = "\xEF\xBB\xBF"
                             "a,b\r\n"
                             "\r\n"
                             "1,\"two\nlines\"\r\n"
                             "\n"
                             "\"x,\"\"y\"\"\",3";
    const std::vector<CsvRecord> records = parseCsv(text, "f.csv");
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(lines(records), (std::vector<std::size_t>{1, 3, 6}));
    EXPECT_EQ(records[0].cells, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(records[1].cells, (std::vector<std::string>{"1", "two\nlines"}));
    EXPECT_EQ(records[2].cells, (std::vector<std::string>{"x,\"y\"", "3"}));

    // a lone CR ends a line too, also inside a quoted cell
    const std::vector<CsvRecord> cr = parseCsv("a,b\r1,\"x\ry\"\r\r2,3", "f.csv");
    EXPECT_EQ(lines(cr), (std::vector<std::size_t>{1, 2, 5}));
    EXPECT_EQ(cr[1].cells, (std::vector<std::string>{"1", "x\ry"}));
}

TEST(CsvReader, DelimiterIsTheOneTheHeaderLineHoldsMost) {
    const std::pair<std::string, char> cases[] = {
        {"Date,A,B\n1;2", ','},
        {"Date;A;B\n1,5;2", ';'},
        {"\xEF\xBB\xBF"
         "Date\tA;B\tC\n",
         '\t'},
        {"\"x;y;z\",A\n", ','}, // not inside quotes
        {"Date\n", ','},
        {"Date;A\r1,2,3,4\n", ';'}, // the first line ends at a lone CR
    };
    for (const auto& [text, delimiter] : cases)
        EXPECT_EQ(quorvex::cli::detectDelimiter(text), delimiter) << text;
    const std::vector<CsvRecord> records = parseCsv("a;b\n\"1;2\";3,5\n", "f.csv", 0);
    EXPECT_EQ(records[1].cells, (std::vector<std::string>{"1;2", "3,5"}));
}

TEST(CsvReader, ErrorsNameTheLine) {
    const std::pair<std::string, std::string> cases[] = {
        {"a,b\n1,\"two\nlines\"\n3\n",
         "f.csv: line 4: 1 cell, the header has 2: give every row as many cells as the header"},
        {"a,b\n1,2,3\n", "f.csv: line 2: 3 cells, the header has 2: a cell that holds the "
                         "delimiter ',' must be quoted"},
        // a ';' file read with ',': the header is one cell
        {"Date;A;B\n2026-01-01;1,5;2\n", "f.csv: line 2: 2 cells, the header has 1: is the "
                                         "delimiter ';'? try --delimiter ';'"},
        {"Date\tA\n1,2\n", "f.csv: line 2: 2 cells, the header has 1: is the delimiter tab? "
                           "try --delimiter tab"},
        {"a,b\n1,\"open\n2,3\n", "f.csv: line 2: a quoted cell is not closed"},
        {"a,b\n1,x\"y\"\n", "f.csv: line 2: error parsing data while strict checking enabled (a "
                            "quote out of place?)"},
        {"a,b\n1,\x01\n", "f.csv: line 2, column 2: not UTF-8 text, or a control character"},
    };
    for (const auto& [text, message] : cases) {
        try {
            parseCsv(text, "f.csv");
            ADD_FAILURE() << "no error for " << text;
        } catch (const CsvError& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
}
