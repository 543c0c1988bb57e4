// What the run says about its input: warnings for cells that look wrong,
// and failures that name why a figure is not a number.

#include <support/support.hpp>

#include <calculator/results.hpp>

#include <ql/errors.hpp>

#include <gtest/gtest.h>

#include <filesystem>

using namespace quorvex;
using namespace quorvex::testing;
namespace fs = std::filesystem;

namespace {

    // The worked example's sections, each open to one edit.
    struct Book {
        // The holding period and confidence level are texts, not numbers, so that an edit can put
        // in cells such as "10d" which do not parse whole.
        std::string holding = "10", confidence = "99", currency = "USD";
        // Unit price comes before quantity: 6 x 100 = 600 and 4 x 100 = 400, so the unedited
        // portfolio is worth 1000.
        std::vector<std::string> positions{position("ALPHA", "6", "100"),
                                           position("BETA", "4", "100")};
        std::string days = "5";
        // One inner list per position, in the order of the positions, each as long as the day
        // count says. Data rows run on across the lists: series[1][2] is data row 5 + 3 = 8.
        std::vector<std::vector<std::string>> series{{"100", "102", "101", "103", "104"},
                                                     {"50", "49", "51", "50.5", "52"}};
        // Builds the document from the fields as they stand at the call, so an edit has to come
        // first.
        std::string text() const {
            return document(parameters(holding, confidence, currency) + portfolio(positions) +
                            prices(days, series));
        }
    };

    // Each call starts from a fresh book, so one case's edit cannot carry over into the next.
    template <class Edit> std::string edited(Edit edit) {
        Book book;
        edit(book);
        return book.text();
    }

    // Prices whose first cell names the product, as many documents carry it.
    std::string namedPrices(const std::vector<std::pair<const char*, const char*>>& rows) {
        // Names and prices go into the XML unescaped, so they must hold no quotes, ampersands or
        // angle brackets.
        std::string text;
        for (const auto& [name, close] : rows)
            text += std::string("<Price Position=\"") + name + "\" Date=\"d\" Close=\"" + close +
                    "\"/>";
        // With the day count fixed at 3, rows 1 to 3 belong to the first position and rows 4 to 6
        // to the second, whatever product they name. Two positions therefore need six rows, and a
        // third row that names the second product is out of line.
        return "<VarDataPeriod><Days>3</Days><Prices>" + text + "</Prices></VarDataPeriod>";
    }

    // The members' order matters: the result path is made from the directory, and the calculator
    // from the result path.
    struct Checks : ::testing::Test {
        TempDir dir;
        std::string resultPath = dir.file("VaR.txt");
        CVaR calculator{resultPath};
        std::vector<std::string> warnings;
        void SetUp() override {
            calculator.setConsole({});
            // Dropping the path and the two characters after it lets the cases spell out the rest
            // exactly. This relies on compute() writing each document under the same name,
            // doc.xml.
            calculator.setWarnings([this](const InputWarning& w) {
                // the document's path is the folder's: keep what follows it
                warnings.push_back(w.text().substr(dir.file("doc.xml").size() + 2));
            });
        }
        // Overwrites doc.xml and runs it. The tests expect 0 from a run that succeeds and 1 from
        // one that fails, with the reason then in lastError().
        long compute(const std::string& text) {
            std::wstring given;
            return calculator.ParametricVaR(wide(dir.write("doc.xml", text)), given);
        }
    };

}

// Compares the whole list of warnings, so a missing, additional or reordered one fails the case
// too, and an empty list asserts silence.
TEST_F(Checks, SuspiciousCellsAreNamedAndTheRunGoesOn) {
    struct Case {
        const char* name;
        std::string document;
        std::vector<std::string> expected;
    };
    // A cell read in part keeps its leading number: "1O2" has a letter O and gives 1, "4.0.1"
    // gives 4, "1e2x" gives 100. The confidence cases pin both limits: 0.99 gets the fraction
    // warning alone, 45 the one for levels below 50, and 50 itself none.
    const Case cases[] = {
        {"a clean book", Book().text(), {}},
        {"a price read in part",
         edited([](Book& b) { b.series[0][1] = "1O2"; }),
         {"section \"VarDataPeriod\": data row 2, cell 2 (price): \"1O2\" is read only in part, "
          "as 1"}},
        {"a quantity and a unit price read in part",
         edited([](Book& b) { b.positions[1] = position("BETA", "4.0.1", "1e2x"); }),
         {"section \"Portfolio\": data row 2, cell 3 (unit price): \"4.0.1\" is read only in "
          "part, as 4",
          "section \"Portfolio\": data row 2, cell 4 (quantity): \"1e2x\" is read only in part, "
          "as 100"}},
        {"a day count read in part",
         edited([](Book& b) { b.days = "5 days"; }),
         {"section \"VarDataPeriod\": header \"day count\": \"5 days\" is read only in part, as "
          "5"}},
        {"a confidence level as a fraction",
         edited([](Book& b) { b.confidence = "0.99"; }),
         {"section \"GetVarParam\": header \"VaRConfidenceLevel\": confidence level 0.99 is at "
          "or below 1: the level is in percent (99 for 99 %)"}},
        {"a confidence level below 50",
         edited([](Book& b) { b.confidence = "45"; }),
         {"section \"GetVarParam\": header \"VaRConfidenceLevel\": confidence level 45 is below "
          "50"}},
        {"a confidence level of 50", edited([](Book& b) { b.confidence = "50"; }), {}},
        {"a holding period read in part",
         edited([](Book& b) { b.holding = "10d"; }),
         {"section \"GetVarParam\": header \"VaRHoldingPeriod\": \"10d\" is read only in part, "
          "as 10"}},
        {"currencies outside the catalogue",
         edited([](Book& b) {
             b.currency = "SEK";
             // Currency codes match by exact case, so "usd" is unknown. The parameter section's
             // warning comes before the portfolio's.
             b.positions[0] = position("ALPHA", "6", "100", "usd");
         }),
         {"section \"GetVarParam\": header \"ReportingCurrency\": currency \"SEK\" is not in the "
          "catalogue: read as the Swiss franc",
          "section \"Portfolio\": data row 1, cell 5 (currency): currency \"usd\" is not in the "
          "catalogue: read as the Swiss franc"}},
        {"the Swiss franc itself", edited([](Book& b) { b.currency = "CHF"; }), {}},
        {"duplicate product names",
         edited([](Book& b) { b.positions[1] = position("ALPHA", "4", "100"); }),
         {"section \"Portfolio\": data row 2, cell 2 (product name): product name \"ALPHA\" is "
          "that of data row 1 too"}},
        {"price rows that name another product",
         document(parameters("10", "99") + portfolio(Book().positions) +
                  namedPrices({{"ALPHA", "100"},
                               {"ALPHA", "102"},
                               {"BETA", "50"},
                               {"BETA", "49"},
                               {"BETA", "51"},
                               {"BETA", "52"}})),
         {"section \"VarDataPeriod\": data row 3, cell 0 (identifier): the row of a price of "
          "\"ALPHA\" names \"BETA\": the rows do not line up with the positions"}},
        {"price rows that line up",
         document(parameters("10", "99") + portfolio(Book().positions) +
                  namedPrices({{"ALPHA", "100"},
                               {"ALPHA", "102"},
                               {"ALPHA", "101"},
                               {"BETA", "50"},
                               {"BETA", "49"},
                               {"BETA", "51"}})),
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one calculator whose writer only appends, so the previous case's
        // warnings have to go first.
        warnings.clear();
        EXPECT_EQ(compute(c.document), 0) << calculator.lastError();
        EXPECT_EQ(warnings, c.expected);
    }
}

TEST_F(Checks, FiguresThatAreNotNumbersFailTheRunNamingTheCause) {
    struct Case {
        const char* name;
        std::string document;
        std::string error; // after the document's path
    };
    // Ends the messages where VaR is the figure that fails; a bad quantity already spoils
    // PortfolioValue and names that instead.
    const std::string so = ", so VaR is not a finite number";
    // Returns are logarithms of price ratios, so a single price that is zero, negative or no
    // number leaves its series without finite returns. The messages count rows, prices and
    // positions from 1, while the edits index from 0.
    const Case cases[] = {
        {"a price of 0", edited([](Book& b) { b.series[1][2] = "0"; }),
         "section \"VarDataPeriod\": data row 8, cell 2 (price 3 of position 2 \"BETA\"): \"0\" "
         "is not a positive number" +
             so},
        {"a negative price", edited([](Book& b) { b.series[0][1] = "-102"; }),
         "section \"VarDataPeriod\": data row 2, cell 2 (price 2 of position 1 \"ALPHA\"): "
         "\"-102\" is not a positive number" +
             so},
        {"a price that is no number", edited([](Book& b) { b.series[0][4] = "n/a"; }),
         "section \"VarDataPeriod\": data row 5, cell 2 (price 5 of position 1 \"ALPHA\"): "
         "\"n/a\" is not a positive number" +
             so},
        {"a quantity that is no number",
         edited([](Book& b) { b.positions[0] = position("ALPHA", "6", "abc"); }),
         "section \"Portfolio\": data row 1, cell 4 (quantity): \"abc\" is not a number, so "
         "PortfolioValue is not a finite number"},
        {"a negative holding period", edited([](Book& b) { b.holding = "-1"; }),
         "section \"GetVarParam\": header \"VaRHoldingPeriod\": the holding period -1 is not a "
         "number of at least 0" +
             so},
    };
    const std::string earlier = "earlier";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts a known result in place so that the last check can tell that a failed run leaves it
        // untouched. The temporary stream closes at the end of the statement, before the run
        // starts.
        std::ofstream(resultPath) << earlier;
        EXPECT_EQ(compute(c.document), 1);
        EXPECT_EQ(calculator.lastError(), dir.file("doc.xml") + ": " + c.error);
        EXPECT_EQ(readFile(resultPath), earlier);
    }
    // values that add up to zero leave no cell to blame
    EXPECT_EQ(compute(edited([](Book& b) { b.positions[1] = position("BETA", "4", "-150"); })), 1);
    // Here 600 + 4 x -150 = 0. Each cell is a valid number, so the message starts without the
    // document's path.
    EXPECT_EQ(calculator.lastError(), "the portfolio value is 0" + so);
}

TEST_F(Checks, WarningWriterThatThrowsFailsTheRunBeforeAnythingIsWritten) {
    // Replaces the collecting writer of the fixture. The same 0.99 that elsewhere only warns now
    // ends the run.
    calculator.setWarnings(
        [](const InputWarning& w) { throw std::runtime_error("strict: " + w.text()); });
    EXPECT_EQ(compute(edited([](Book& b) { b.confidence = "0.99"; })), 1);
    // A search with rfind from position 0 matches only at the start, so this checks that the
    // writer's own text opens the error.
    EXPECT_EQ(calculator.lastError().rfind("strict: " + dir.file("doc.xml"), 0), 0u)
        << calculator.lastError();
    // Nothing in this test has created the file before, so its absence shows that the run stopped
    // before writing.
    EXPECT_FALSE(fs::exists(resultPath));
    // without a writer, the facade computes as it always has
    CVaR plain(resultPath);
    // No warning writer is set on this calculator. Its run comes after the check for the absent
    // file because it is given the same result path.
    plain.setConsole({});
    std::wstring given;
    EXPECT_EQ(plain.ParametricVaR(wide(dir.write("doc.xml", edited([](Book& b) {
                                                     b.confidence = "0.99";
                                                     b.series[0][1] = "1O2";
                                                 }))),
                                  given),
              0);
}

// Works on plain inputs without a document, so the causes name a return and a position instead of
// a section, row and cell.
TEST(PlainValues, NonFiniteCauseNamesTheInput) {
    Inputs in;
    in.names = {"A", "B"};
    in.values = {600.0, 400.0};
    in.oldestPrices = {100.0, 50.0};
    // Two positions by three returns, the shape that the array below fills.
    in.returns = ReturnMatrix(2, 3);
    const double returns[2][3] = {{0.01, -0.02, 0.015}, {0.02, 0.01, -0.03}};
    for (std::size_t i = 0; i < 2; ++i)
        for (std::size_t t = 0; t < 3; ++t)
            in.returns(i, t) = returns[i][t];
    in.holdingPeriod = 10.0;
    in.confidenceLevel = 99.0;
    // Establishes that the base inputs give finite figures, so each failure below comes from its
    // one change.
    EXPECT_NO_THROW(requireFinite(in, compute(in)));

    Inputs nanReturn = in;
    // Indices count from 0 and the message from 1: (1, 2) is return 3 of position 2.
    nanReturn.returns(1, 2) = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(nonFiniteCause(nanReturn, compute(nanReturn)),
              "return 3 of position 2 \"B\" is nan (a price that is not a positive number), so "
              "VaR is not a finite number");
    // Copied from the base inputs, not from the set with the NaN, which would bring in a second
    // cause.
    Inputs negative = in;
    negative.holdingPeriod = -1.0;
    EXPECT_EQ(nonFiniteCause(negative, compute(negative)),
              "the holding period -1 is not a number of at least 0, so VaR is not a finite "
              "number");
    Inputs zero = in;
    zero.values = {600.0, -600.0};
    // The values cancel, 600 - 600 = 0, and requireFinite() raises the cause that nonFiniteCause()
    // would return as text.
    EXPECT_THROW(requireFinite(zero, compute(zero)), QuantLib::Error);
}
