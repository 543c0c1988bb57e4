// The section walk, its trace and tables, and the four readers.

#include <support/support.hpp>

#include <sections/textindex.hpp>

#include <ql/errors.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace quorvex;
using namespace quorvex::testing;

namespace {

    // A converted cell: the text and the zero character that ends it.
    std::string cell(const std::string& text) {
        // The zero counts towards the string's length, so cell("") holds one character and differs
        // from an empty string.
        return text + '\0';
    }

    // Builds one expected table row; an empty list gives a row without cells, which differs from a
    // row holding one empty cell.
    std::vector<std::string> cells(std::initializer_list<const char*> texts) {
        std::vector<std::string> out;
        for (const char* t : texts)
            out.push_back(cell(t));
        return out;
    }

    // The folder is declared before the calculator because the calculator's result path is taken
    // from it, and members are built in the order of declaration. Each test gets a fresh fixture,
    // but cases looped over inside one test share it.
    struct Reader : ::testing::Test {
        TempDir dir;
        CVaR calculator{dir.file("VaR.txt")};
        Console console;
        void SetUp() override { console.attach(calculator); }
    };

    // Only QuantLib::Error is turned into text; another exception type leaves the helper and fails
    // the test. The text returned when nothing is thrown contains none of the expected fragments,
    // so a missing error shows up in the failed comparison.
    template <class F> std::string errorOf(F&& f) {
        try {
            f();
        } catch (const QuantLib::Error& e) {
            return e.what();
        }
        return "(no error)";
    }

}

TEST_F(Reader, WalkPrintsEveryVisitedNodeAndFillsTheTable) {
    // The section has two children: A, which carries text, and L, the row list, whose one element
    // E has two attributes.
    const std::string path =
        dir.write("doc.xml", "<R><Portfolio><A>x</A><L><E p=\"1\" q=\"2\"/></L></Portfolio></R>");
    calculator.loadPortfolioTable(path);

    const std::string expected =
        "Number of nodes: 1\n"
        "\nRoot: R\n"
        "\n\n1\n"
        "Type: element\nNode: Portfolio\nText: x\nParent: R\nChild nodes: 2\n"
        "\nAttribute type: element\nAttribute name: A\nAttribute value: x\n"
        "\nAttribute type: element\nAttribute name: L\nAttribute value: \n"
        "Child nodes: 1\n"
        "\nAttribute type: element\nAttribute name: E\nAttribute value: \n"
        "\nAttribute type: attribute\nAttribute name: p\nAttribute value: 1\n"
        "\nAttribute type: attribute\nAttribute name: q\nAttribute value: 2\n";
    EXPECT_EQ(console.text, expected);
    // Row 0 is the header with one cell per child of the section, "x" for A and "" for L. After it
    // comes one row per element of the row list, filled from its attribute values.
    EXPECT_EQ(calculator.portfolioTable, (CVaR::TextTable{cells({"x", ""}), cells({"1", "2"})}));
    // The count is the number of children of the row list, here the single E.
    EXPECT_EQ(calculator.positionCount, 1.0);
}

TEST_F(Reader, DocumentThatDoesNotLoadPrintsAndStoresNothing) {
    // A marker unlike any count these documents could give: finding 7 afterwards shows that the
    // failed load did not touch the count.
    calculator.positionCount = 7;
    // R is closed while Portfolio is still open, so the file exists but does not parse.
    const std::string broken = dir.write("broken.xml", "<R><Portfolio></R>");
    for (const std::string& path : {dir.file("missing.xml"), broken}) {
        SCOPED_TRACE(path);
        calculator.loadPortfolioTable(path);
        EXPECT_EQ(console.text, "");
        EXPECT_TRUE(calculator.portfolioTable.empty());
        EXPECT_EQ(calculator.positionCount, 7.0);
        EXPECT_NE(calculator.lastLoadError().find(path), std::string::npos);
    }
    EXPECT_NE(calculator.lastLoadError().find(":1:"), std::string::npos)
        << "the parser's line: " << calculator.lastLoadError();
}

TEST_F(Reader, SectionShapes) {
    // The count and the table are compared whole, the trace only by its ending, which shows where
    // the walk stopped.
    struct Case {
        const char* name;
        const char* body;
        double count;
        CVaR::TextTable table;
        const char* traceEnd;
    };
    // The last child of the section is taken as the row list. A comment standing after L therefore
    // takes its place, has no children and gives count 0, and the row in L is not read. In the
    // last case L has three children, E, text and E, so the count is 3 and the table gets a header
    // and three rows. The walk stops at the text, which leaves the last two rows empty. An absent
    // section gives no table, a childless one a single empty header row.
    const Case cases[] = {
        {"section absent", "<Other/>", 0, {}, "Number of nodes: 0\n\nRoot: R\n"},
        {"row list without children",
         "<Portfolio><H>h</H><L/></Portfolio>",
         0,
         {cells({"h", ""})},
         "Child nodes: 0\n"},
        {"comment after the row list is the last header",
         "<Portfolio><L><E a=\"1\"/></L><!-- note --></Portfolio>",
         0,
         {cells({"", " note "})},
         "Attribute value:  note \nChild nodes: 0\n"},
        {"section without children", "<Portfolio/>", 0, {{}}, "Child nodes: 0\n"},
        {"attributes read by position",
         "<Portfolio><L><E a=\"1\" b=\"2\"/><E b=\"3\" a=\"4\"/></L></Portfolio>",
         2,
         {cells({""}), cells({"1", "2"}), cells({"3", "4"})},
         "Attribute value: 4\n"},
        {"text between rows ends the walk",
         "<Portfolio><L><E a=\"1\"/>stray<E a=\"2\"/></L></Portfolio>",
         3,
         {cells({"stray"}), cells({"1"}), {}, {}},
         "Attribute type: text\nAttribute name: #text\nAttribute value: stray\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One calculator serves all the cases, so trace, table and count are cleared first;
        // otherwise a case that stores nothing could be judged by what the case before it left.
        console.text.clear();
        calculator.portfolioTable.clear();
        calculator.positionCount = 0;
        calculator.loadPortfolioTable(dir.write("doc.xml", std::string("<R>") + c.body + "</R>"));
        EXPECT_EQ(calculator.positionCount, c.count);
        EXPECT_EQ(calculator.portfolioTable, c.table);
        const std::string end = c.traceEnd;
        // Without this check a trace shorter than the expected ending would make the subtraction
        // below wrap round, and substr would throw instead of giving a readable failure.
        ASSERT_GE(console.text.size(), end.size());
        EXPECT_EQ(console.text.substr(console.text.size() - end.size()), end) << console.text;
    }
}

TEST_F(Reader, IndentedAndOneLineDocumentsGiveTheSameTables) {
    const std::string oneLine = workedExample();
    std::string indented;
    for (char ch : oneLine) {
        // The first '<' gets no break, so the document still begins with its markup. Closing tags
        // get one too, which puts white space after an element's text as well as between elements.
        if (ch == '<' && !indented.empty())
            indented += "\n   \t";
        indented += ch;
    }
    calculator.run(dir.write("one.xml", oneLine));
    // make_tuple copies the three tables, so the second run cannot change what it is compared
    // with.
    const auto tables = std::make_tuple(calculator.portfolioTable, calculator.priceTable,
                                        calculator.exchangeRateTable);
    // Taken before the second run, which computes the figures anew in the same calculator.
    const std::string figures = calculator.resultDocument();
    calculator.run(dir.write("indented.xml", indented));
    EXPECT_EQ(std::make_tuple(calculator.portfolioTable, calculator.priceTable,
                              calculator.exchangeRateTable),
              tables);
    EXPECT_EQ(calculator.resultDocument(), figures);
}

TEST_F(Reader, RootElementMayBeTheSection) {
    // A section that is the root has no element above it, so the trace names the document node as
    // its parent.
    calculator.loadPortfolioTable(dir.write("doc.xml", "<Portfolio><L/></Portfolio>"));
    EXPECT_NE(console.text.find("Root: Portfolio\n"), std::string::npos);
    EXPECT_NE(console.text.find("Parent: #document\n"), std::string::npos);
}

TEST_F(Reader, PortfolioRecords) {
    // The arguments of position are name, unit price, quantity and currency code, as the checks
    // below show; the remaining cells are filled in by the helper.
    const std::string path =
        dir.write("doc.xml", document(portfolio({position("ALPHA", "10", "3", "EUR"),
                                                 position("ALPHA", "-2.5", "4", "XYZ")})));
    calculator.readPortfolio(path);
    ASSERT_EQ(calculator.portfolio.size(), 2u);
    const auto& first = calculator.portfolio[0];
    EXPECT_EQ(first.portfolioText, cell("Book"));
    EXPECT_EQ(first.text0, cell("B"));
    EXPECT_EQ(first.text1, cell("T"));
    EXPECT_EQ(first.productName, cell("ALPHA"));
    EXPECT_EQ(first.unitPrice.value(), 10.0);
    EXPECT_EQ(first.quantity, 3.0);
    EXPECT_EQ(first.priceCurrency.code(), "EUR");
    EXPECT_EQ(first.number8, 8.0);
    EXPECT_EQ(first.number9, 9.0);
    EXPECT_EQ(first.text10, cell("x"));
    // A default-constructed Date is QuantLib's null date, so this field holds no calendar day.
    EXPECT_EQ(first.date6, QuantLib::Date());
    // Unit price times quantity, 10 * 3, in the currency of the price.
    EXPECT_EQ(first.marketValue.value(), 30.0);
    EXPECT_EQ(first.marketValue.currency().code(), "EUR");
    // same name, separate position; unknown code gives the fallback
    EXPECT_EQ(calculator.portfolio[1].marketValue.value(), -10.0);
    EXPECT_EQ(calculator.portfolio[1].priceCurrency.code(), "CHF");
}

// The price section is a flat list with one price per row. It is cut into runs of dayCount rows,
// one run for each position in portfolio order: here rows 1 to 3 belong to A and rows 4 to 6 to B.
TEST_F(Reader, PriceSeriesBecomeLogReturnsInPortfolioOrder) {
    const std::string path = dir.write(
        "doc.xml", document(portfolio({position("A", "1", "1"), position("B", "1", "1")}) +
                            prices("3", {{"100", "50", "25"}, {"8", "4", "2", "999"}})));
    // The portfolio has to be read first, since the number of positions decides how many price
    // rows are needed and whose they are.
    calculator.readPortfolio(path);
    calculator.readPriceSeries(path);
    EXPECT_EQ(calculator.dayCount, 3.0);
    ASSERT_EQ(calculator.priceSeries.size(), 2u);
    // Each price is divided by the one after it: 100/50 and 50/25 for A, 8/4 and 4/2 for B, so
    // each return is ln 2. The last price of a run has none after it and stays as a plain price,
    // 25 and 2.
    const double ln2 = std::log(2.0);
    const std::vector<std::vector<double>> expected{{ln2, ln2, 25.0}, {ln2, ln2, 2.0}};
    for (std::size_t p = 0; p < 2; ++p)
        for (std::size_t t = 0; t < 3; ++t)
            EXPECT_NEAR(calculator.priceSeries[p][t], expected[p][t], 1e-15);
    // the extra row is printed and stored but takes no part
    EXPECT_EQ(calculator.priceTable.size(), 8u);
}

TEST_F(Reader, ExchangeRates) {
    const std::string path =
        dir.write("doc.xml", "<R><VarExchangeRate><Rates><X a=\"EUR\" b=\"USD\" c=\"1.1\"/>"
                             "<X a=\"USD\" b=\"USD\" c=\"1\"/></Rates></VarExchangeRate></R>");
    // Attributes are taken by position: source code, target code, rate. Exact comparison of the
    // rate works because the text 1.1 and the literal 1.1 give the same double.
    calculator.readExchangeRates(path);
    ASSERT_EQ(calculator.exchangeRates.size(), 2u);
    EXPECT_EQ(calculator.exchangeRateCount, 2.0);
    EXPECT_EQ(calculator.exchangeRates[0].source().code(), "EUR");
    EXPECT_EQ(calculator.exchangeRates[0].target().code(), "USD");
    EXPECT_EQ(calculator.exchangeRates[0].rate(), 1.1);
    // A rate from a currency to itself is kept as an ordinary entry, not dropped.
    EXPECT_EQ(calculator.exchangeRates[1].source(), calculator.exchangeRates[1].target());
}

TEST_F(Reader, ParametersAreMatchedByExactName) {
    struct Case {
        const char* name;
        const char* children;
        double holding, confidence, simulations;
        const char* currency;
    };
    // A child whose name matches no parameter, even a comment, sets the simulation count to 100,
    // so the order matters: X before VaRSimulation ends at 7, a comment after it ends at 100.
    // Children with a known name other than VaRSimulation leave the count alone, which is why the
    // last two cases keep the preset 3. Currency codes are matched by exact case as well, so "usd"
    // gives the fallback CHF.
    const Case cases[] = {
        {"all five",
         "<VaRModel>M</VaRModel><VaRHoldingPeriod>10</VaRHoldingPeriod>"
         "<VaRConfidenceLevel>99.0</VaRConfidenceLevel><ReportingCurrency>EUR</ReportingCurrency>"
         "<VaRSimulation>1000</VaRSimulation>",
         10, 99, 1000, "EUR"},
        {"letter case differs", "<varholdingperiod>5</varholdingperiod>", 1, 2, 100, "GBP"},
        {"other child after the count", "<VaRSimulation>7</VaRSimulation><!-- c -->", 1, 2, 100,
         "GBP"},
        {"other child before the count", "<X/><VaRSimulation>7</VaRSimulation>", 1, 2, 7, "GBP"},
        {"later occurrence wins",
         "<VaRHoldingPeriod>3</VaRHoldingPeriod><VaRHoldingPeriod>4</VaRHoldingPeriod>", 4, 2, 3,
         "GBP"},
        {"unknown currency", "<ReportingCurrency>usd</ReportingCurrency>", 1, 2, 3, "CHF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The presets differ from one another and from the values in the documents, so a field
        // that was not read can be told from one that was. They are set again for each case
        // because the calculator is shared.
        calculator.parameters.holdingPeriod = 1;
        calculator.parameters.confidenceLevel = 2;
        calculator.parameters.simulationCount = 3;
        calculator.parameters.reportingCurrency = CVaR::currencyFromCode("GBP");
        calculator.readParameters(dir.write("doc.xml", std::string("<R><GetVarParam>") +
                                                           c.children + "</GetVarParam></R>"));
        EXPECT_EQ(calculator.parameters.holdingPeriod, c.holding);
        EXPECT_EQ(calculator.parameters.confidenceLevel, c.confidence);
        EXPECT_EQ(calculator.parameters.simulationCount, c.simulations);
        EXPECT_EQ(calculator.parameters.reportingCurrency.code(), c.currency);
    }
    // Only the first case gives a model. The later readings leave it alone, and the loop does not
    // reset it, so it must still be there.
    EXPECT_EQ(calculator.parameters.varModel, cell("M"));
}

TEST_F(Reader, IncompleteTablesAreErrorsNamingSectionAndRow) {
    // Every fragment must occur in the message, together with the document's path; the wording
    // between them is left free.
    struct Case {
        const char* name;
        std::string body;
        std::vector<const char*> fragments;
    };
    const std::string two = portfolio({position("A", "1", "1"), position("B", "1", "1")});
    // Rows needed are positions times day count. Two positions of 3 prices need 6, while the lists
    // of 3 and 1 supply 4. A day count of 1e12 must likewise end in a message, with 2 * 1e12 shown
    // as 2e+12, and text that is no number is reported as nan. Data rows are counted from 1,
    // without the header.
    const Case cases[] = {
        {"position row short of cells",
         portfolio({position("A", "1", "1"), "<Position a=\"1\" b=\"2\"/>"}),
         {"\"Portfolio\"", "data row 2", "has 2 cells, 11 expected"}},
        {"price rows missing",
         two + prices("3", {{"1", "2", "3"}, {"1"}}),
         {"\"VarDataPeriod\"", "need 6 data rows", "has 4"}},
        {"price row short of cells",
         two + "<VarDataPeriod><D>1</D><L><P a=\"1\" b=\"2\" c=\"3\"/><P "
               "a=\"1\"/></L></VarDataPeriod>",
         {"\"VarDataPeriod\"", "data row 2", "has 1 cells, 3 expected"}},
        {"day count not whole",
         two + prices("2.5", {{"1", "2", "3"}, {"1", "2", "3"}}),
         {"\"VarDataPeriod\"", "day count 2.5"}},
        {"day count negative", two + prices("-3", {{"1"}}), {"day count -3"}},
        {"day count not a number", two + prices("many", {{"1"}}), {"day count nan"}},
        {"day count beyond the rows", two + prices("1e12", {{"1"}}), {"need 2e+12 data rows"}},
        {"rate row short of cells",
         "<VarExchangeRate><L><X a=\"EUR\" b=\"USD\"/></L></VarExchangeRate>",
         {"\"VarExchangeRate\"", "data row 1", "has 2 cells, 3 expected"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.write("doc.xml", document(c.body));
        // Goes through run rather than a single reader, so the error has to come out of the full
        // sequence with its text intact.
        const std::string message = errorOf([&] { calculator.run(path); });
        EXPECT_NE(message.find(path), std::string::npos) << message;
        for (const char* fragment : c.fragments)
            EXPECT_NE(message.find(fragment), std::string::npos) << message;
    }
}

// The readers' index of names: every text keeps the number it first came
// with through the table's growth, texts that differ only in length or by
// a zero character stay apart, and a text never added is not found.
TEST(TextIndex, KeepsTheFirstNumberOfEveryText) {
    // add returns the number the index holds for the text: the one offered if the text is new,
    // otherwise the earlier one.
    quorvex::sections::FirstOccurrences index;
    // The length is passed because a string built from the bare literal would end at the zero and
    // equal the plain "A" beside it.
    std::vector<std::string> texts{"", std::string("A\0", 2), "A", "AB", "B"};
    for (int k = 0; k < 5000; ++k)
        texts.push_back("P" + std::to_string(k));
    // Numbers start at 10, so none of them equals the 1 offered in the second pass; an index that
    // overwrote its entries would be caught there.
    for (std::size_t k = 0; k < texts.size(); ++k)
        ASSERT_EQ(index.add(texts[k], 10 + k), 10 + k) << texts[k];
    // added again, in another order and under other numbers, each text is known
    for (std::size_t k = texts.size(); k-- > 0;)
        ASSERT_EQ(index.add(texts[k], 1), 10 + k) << texts[k];
    for (std::size_t k = 0; k < texts.size(); ++k)
        ASSERT_EQ(index.find(texts[k]), 10 + k) << texts[k];
    // Near misses: one past the last number added, a doubled letter, the other letter case and a
    // leading blank.
    for (const char* absent : {"P5000", "P-1", "AA", "a", " A"})
        EXPECT_EQ(index.find(absent), quorvex::sections::TextIndex::none) << absent;
    // An index to which nothing was added must answer a search too.
    EXPECT_EQ(quorvex::sections::FirstOccurrences().find("A"),
              quorvex::sections::TextIndex::none);
}
