// The one reading of a document: its values, its cells and the names its
// messages use, whether the document is streamed or read whole.

#include <support/support.hpp>

#include <sections/reading.hpp>

#include <gtest/gtest.h>

#include <cstring>

using namespace quorvex;
using namespace quorvex::testing;

namespace {

    // a console makes the reader walk the document whole
    sections::ReadOptions whole(bool keepTables) {
        sections::ReadOptions options;
        // It discards the text; that a console is set at all is what counts.
        options.console = [](std::string_view) {};
        options.keepTables = keepTables;
        return options;
    }

    // Leaves the console unset, which lets the reader stream the document.
    sections::ReadOptions streamed(bool keepTables) {
        sections::ReadOptions options;
        options.keepTables = keepTables;
        return options;
    }

    // Catches std::exception, the common base, since reading may fail with a LoadError as well as
    // with other error types. The fixed text stands for a call that did not throw.
    template <class F> std::string errorOf(F&& f) {
        try {
            f();
        } catch (const std::exception& e) {
            return e.what();
        }
        return "(no error)";
    }

    bool anyZero(const sections::TextTable& table) {
        for (const auto& row : table)
            for (const std::string& cell : row)
                if (cell.find('\0') != std::string::npos)
                    return true;
        // Reached only when no cell in any row holds a zero character; find looks through the
        // whole length of a string, not just up to the first zero.
        return false;
    }

}

TEST(Reading, StreamedAndWholeGiveTheFacadesValuesWithPlainCells) {
    TempDir dir;
    // Two positions with three prices each, and currencies that differ, so that a mix-up of rows
    // or of positions changes a compared value.
    const std::string path = dir.write(
        "doc.xml", document(parameters("10", "99", "EUR") +
                            portfolio({position("ALPHA", "6", "100", "EUR"),
                                       position("BETA", "4", "100", "USD")}) +
                            prices("3", {{"100", "102", "101"}, {"50", "49", "51"}})));
    // The facade's run provides the expected values; both ways of reading are then held to exactly
    // the same doubles, not to near ones.
    CVaR calculator(dir.file("VaR.txt"));
    calculator.setConsole(ConsoleWriter());
    calculator.run(path);
    const Inputs& expected = calculator.inputs();

    for (const bool stream : {true, false}) {
        SCOPED_TRACE(stream ? "streamed" : "whole");
        const sections::Reading r =
            sections::readDocument(path, stream ? streamed(true) : whole(true));
        // The reading reports which way it went. Without this check both passes could take the
        // same path and the comparison would prove nothing.
        EXPECT_EQ(r.streamed, stream);
        EXPECT_EQ(r.inputs.names, expected.names);
        EXPECT_EQ(r.inputs.values, expected.values);
        EXPECT_EQ(r.inputs.oldestPrices, expected.oldestPrices);
        EXPECT_EQ(r.inputs.positionCurrencies, (std::vector<std::string>{"EUR", "USD"}));
        EXPECT_EQ(r.inputs.currency, "EUR");
        ASSERT_EQ(r.inputs.returns.positions(), 2u);
        // Three prices give two returns; the oldest price has no earlier one to be compared with
        // and is held in oldestPrices.
        ASSERT_EQ(r.inputs.returns.observations(), 2u);
        for (std::size_t i = 0; i < 2; ++i)
            for (std::size_t t = 0; t < 2; ++t)
                EXPECT_EQ(r.inputs.returns(i, t), expected.returns(i, t)) << i << "," << t;
        EXPECT_EQ(r.parameters.varModel, "Parametric");
        EXPECT_EQ(r.parameters.simulationCount, 1000.0);
        EXPECT_EQ(r.portfolioName, "Book");
        // the cells are the texts themselves; the facade's members end each in a zero
        ASSERT_EQ(r.portfolioTable.size(), 3u);
        EXPECT_EQ(r.portfolioTable[1][2], "ALPHA");
        EXPECT_FALSE(anyZero(r.portfolioTable) || anyZero(r.priceTable));
        // Streaming keeps only the header row of the price table even when tables are asked for.
        // The whole reading keeps 1 + 2 * 3 = 7 rows.
        EXPECT_EQ(r.priceTable.size(), stream ? 1u : 7u);
        EXPECT_EQ(calculator.portfolioTable[1][2], std::string("ALPHA") + '\0');
    }

    // without tables the reading keeps the values alone
    const sections::Reading compact = sections::readDocument(path, streamed(false));
    // The portfolio's name comes from the section's header, yet it must survive when that table is
    // not kept.
    EXPECT_TRUE(compact.portfolioTable.empty() && compact.priceTable.empty());
    EXPECT_EQ(compact.portfolioName, "Book");
    EXPECT_EQ(compact.inputs.values, expected.values);
}

TEST(Reading, MessagesAndWarningsNameTheDocumentAsGiven) {
    TempDir dir;
    // "1x" begins with a number, so it is read as 1 and reported by a warning; the reading goes
    // on.
    const std::string partly =
        dir.write("partly.xml", document(parameters("10", "99") +
                                         portfolio({position("A", "1x", "1")}) +
                                         prices("2", {{"1", "2"}})));
    // One position with a day count of 3 needs three price rows, and only two are given.
    const std::string short_ = dir.write(
        "short.xml", document(portfolio({position("A", "1", "1")}) + prices("3", {{"1", "2"}})));
    const std::string broken = dir.write("broken.xml", "<Doc><Portfolio></Doc>");
    for (const bool stream : {true, false}) {
        SCOPED_TRACE(stream ? "streamed" : "whole");
        sections::ReadOptions options = stream ? streamed(false) : whole(false);
        // Once a name is set, messages use it in place of the path, so no expected text below
        // contains the temporary folder.
        options.name = "given name";
        std::vector<InputWarning> warnings;
        options.warnings = [&warnings](const InputWarning& w) { warnings.push_back(w); };

        sections::readDocument(partly, options);
        // Stops the test here if the list is empty, before warnings[0] is read.
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].text(), "given name: section \"Portfolio\": data row 1, cell 3 "
                                      "(unit price): \"1x\" is read only in part, as 1");

        EXPECT_EQ(errorOf([&] { sections::readDocument(short_, options); }),
                  "given name: section \"VarDataPeriod\": 1 positions of 3 prices need 3 data "
                  "rows, the section has 2");

        // The exception is caught by its own type, because failure() is checked as well as what().
        try {
            sections::readDocument(broken, options);
            ADD_FAILURE() << "a broken document loads";
        } catch (const sections::LoadError& e) {
            EXPECT_EQ(e.failure().rfind("given name:1: ", 0), 0u) << e.failure();
            EXPECT_EQ(std::string(e.what()), "cannot load " + e.failure());
        }
        // A file that is not there has no line to name, so the reason follows the name directly.
        EXPECT_EQ(errorOf([&] { sections::readDocument(dir.file("none.xml"), options); }),
                  "cannot load given name: File not found");
    }
}

TEST(Reading, RunsFailLikeTheFacadeNamingTheCell) {
    // Each fragment names the cell and its meaning; the full message is then compared between the
    // facade and both ways of reading.
    struct Case {
        const char* name;
        std::string body;
        const char* fragment;
    };
    // A price of 0 is a valid number but has no logarithm, so it is refused where the log returns
    // are made. The quantity case gives both positions their full three prices, which leaves the
    // quantity as the only error.
    const Case cases[] = {
        {"price not positive",
         portfolio({position("A", "1", "1")}) + prices("3", {{"1", "0", "2"}}),
         "data row 2, cell 2 (price 2 of position 1 \"A\"): \"0\" is not a positive number"},
        {"quantity not a number",
         portfolio({position("A", "1", "1"), position("B", "1", "many")}) +
             prices("3", {{"1", "2", "3"}, {"1", "2", "3"}}),
         "data row 2, cell 4 (quantity): \"many\" is not a number"},
        {"holding period negative",
         portfolio({position("A", "1", "1")}) + prices("3", {{"1", "2", "3"}}),
         "the holding period -1 is not a number of at least 0"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The holding period sits in the parameters, not in the body, so this one case is picked
        // out by its name; renaming it in the table means renaming it here.
        const std::string holding = std::strcmp(c.name, "holding period negative") == 0 ? "-1"
                                                                                         : "10";
        const std::string path =
            dir.write("doc.xml", document(parameters(holding, "99") + c.body));
        CVaR calculator(dir.file("VaR.txt"));
        calculator.setConsole(ConsoleWriter());
        // The facade reports failure by a nonzero return value and keeps the message in lastError,
        // whereas runDocument throws it.
        ASSERT_NE(calculator.Incremental_VaR(wide(path)), 0);
        EXPECT_NE(calculator.lastError().find(c.fragment), std::string::npos)
            << calculator.lastError();
        for (const bool stream : {true, false}) {
            std::string console;
            sections::ReadOptions options = stream ? streamed(false) : whole(false);
            if (!stream)
                options.console = [&console](std::string_view text) { console += text; };
            EXPECT_EQ(errorOf([&] { sections::runDocument(path, options); }),
                      calculator.lastError());
            if (!stream) {
                // "unknown error" and its line break are 14 characters. The size check keeps the
                // subtraction below from wrapping when the console text is shorter.
                ASSERT_GE(console.size(), 14u);
                EXPECT_EQ(console.substr(console.size() - 14), "unknown error\n");
            }
        }
    }
}
