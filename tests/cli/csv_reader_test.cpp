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
}

TEST(CsvReader, ErrorsNameTheLine) {
    const std::pair<std::string, std::string> cases[] = {
        {"a,b\n1,\"two\nlines\"\n3\n", "f.csv: line 4: 1 cells, the header has 2"},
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
