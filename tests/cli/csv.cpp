// CSV input: the figures of two CSV files, their errors, and the document
// that convert writes for them.

#include "tool.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <regex>

using namespace quorvex::test;
namespace fs = std::filesystem;

namespace {

    // the worked example as CSV files: dates in no order, columns reordered
    const std::string examplePrices = "Date,BETA,ALPHA\n"
                                      "2026-12-16,51,101\n"
                                      "2026-12-18,50,100\n"
                                      "2026-12-14,52,104\n"
                                      "2026-12-17,49,102\n"
                                      "2026-12-15,50.5,103\n";
    // The values are 100 x 6 = 600 and 100 x 4 = 400, which a later test gives directly in a value
    // column. BETA's currency cell is empty and must be accepted without a warning.
    const std::string examplePositions = "quantity,Currency,product,price\n"
                                         "100,USD,ALPHA,6\n"
                                         "100,,BETA,4\n";

    // These are the contents of the files, not their paths. Left as {} both strings are empty,
    // which one of the tables below uses as a mark for "same as the worked example".
    struct CsvFiles {
        std::string prices, positions;
    };

    // The order of the four returned arguments matters to callers: files[1] is the path of the
    // prices and files[3] that of the positions. A second call with the same Scratch overwrites
    // both files, so two sets of files need two Scratch objects.
    std::vector<std::string> csvArgs(const Scratch& scratch, const CsvFiles& files) {
        writeFile(scratch / "prices.csv", files.prices);
        writeFile(scratch / "positions.csv", files.positions);
        return {"--prices", (scratch / "prices.csv").string(), "--positions",
                (scratch / "positions.csv").string()};
    }

    // The left operand is taken by value and extended, so a list such as files can be reused in
    // many sums. A braced list cannot be an operand, which is why callers spell out
    // std::vector<std::string>{...} on each side.
    std::vector<std::string> operator+(std::vector<std::string> a,
                                       const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }

}

TEST(CsvInput, GivesTheFiguresOfTheEquivalentDocument) {
    Scratch scratch;
    const std::string result = (scratch / "VaR.txt").string();
    // The price rows are out of date order, and BETA stands before ALPHA in one file and after it
    // in the other. Equal results therefore need the rows sorted by date and the products matched
    // by name, not by position.
    const Outcome run = quorvexVar(csvArgs(scratch, {examplePrices, examplePositions}) +
                                   std::vector<std::string>{"-o", result});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(readFile(result), expectedResult());
}

TEST(CsvInput, JsonHoldsTheFiguresOfTheConvertedDocument) {
    Scratch scratch;
    const std::vector<std::string> files = csvArgs(scratch, {examplePrices, examplePositions});
    const std::string doc = (scratch / "doc.xml").string();
    // The document is converted once and then used by both passes of the loop, so a failure here
    // ends the test.
    ASSERT_EQ(quorvexVar(std::vector<std::string>{"convert"} + files +
                         std::vector<std::string>{"-o", doc})
                  .status,
              0);
    // The first pass uses the default model and the second a historical one with a backtest, so
    // that the JSON parts belonging to those options are compared too.
    for (const std::vector<std::string>& model :
         {std::vector<std::string>{},
          std::vector<std::string>{"--model", "historical", "--backtest", "2"}}) {
        const std::string csvJson = (scratch / "csv.json").string();
        const std::string xmlJson = (scratch / "xml.json").string();
        const Outcome csv = quorvexVar(
            files + model +
            std::vector<std::string>{"-o", (scratch / "csv.txt").string(), "--json", csvJson});
        const Outcome xml =
            quorvexVar(model + std::vector<std::string>{"-o", (scratch / "xml.txt").string(),
                                                        "--json", xmlJson, doc});
        ASSERT_EQ(csv.status, 0) << csv.err;
        ASSERT_EQ(xml.status, 0) << xml.err;
        nlohmann::json a = nlohmann::json::parse(readFile(csvJson));
        nlohmann::json b = nlohmann::json::parse(readFile(xmlJson));
        // With CSV input the positions file takes the place of the document in the JSON.
        EXPECT_EQ(a["document"], (scratch / "positions.csv").string());
        EXPECT_EQ(a["resultDocument"], (scratch / "csv.txt").string());
        // the CSV's dates, unsorted in the file, as the converted document's rows carry them
        EXPECT_EQ(a["asOf"], "2026-12-18");
        // A braced list of pairs that each start with a string becomes a JSON object in
        // nlohmann::json, here {"first": ..., "last": ...}. The parentheses keep the commas from
        // splitting the macro's arguments.
        EXPECT_EQ(a["dataRange"],
                  (nlohmann::json{{"first", "2026-12-14"}, {"last", "2026-12-18"}}));
        // These two hold paths, which differ between the runs by design. They are removed so that
        // everything left can be compared as a whole.
        for (const char* key : {"document", "resultDocument"}) {
            a.erase(key);
            b.erase(key);
        }
        // without a document the VaR model is the standard figures' one, where
        // the converted document holds its own text
        EXPECT_EQ(a["parameters"]["varModel"], a["standard"]["model"]);
        EXPECT_EQ(b["parameters"]["varModel"], "Parametric");
        // The model text has just been checked on each side and is known to differ, so it too must
        // go before the comparison of the whole objects.
        a["parameters"].erase("varModel");
        b["parameters"].erase("varModel");
        EXPECT_EQ(a, b);
    }
}

TEST(CsvInput, EitherFileFromStandardInput) {
    Scratch scratch;
    // Only the writing of the two files is wanted here. The arguments are dropped because the
    // shell commands below use names relative to the folder.
    csvArgs(scratch, {examplePrices, examplePositions});
    const std::string tool = QUORVEX_VAR;
    const std::string in = scratch.root().string();
    // The && chain makes the status 0 only if both runs succeed. The first reads prices from
    // standard input and writes a.txt; the second reads positions from it and writes its result to
    // standard output through "-o -".
    const Outcome run = runProgram(
        "/bin/sh", {"-c", "cd '" + in + "' && '" + tool +
                              "' --prices - --positions positions.csv -o a.txt < prices.csv && '" +
                              tool + "' --prices prices.csv --positions - -o - < positions.csv"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readFile(scratch / "a.txt"), expectedResult());
    EXPECT_EQ(run.out, expectedResult());

    // a file that is not there, and a bad cell of standard input, named as such
    const Outcome missing = runProgram(
        "/bin/sh", {"-c", "cd '" + in + "' && '" + tool +
                              "' --prices nothing.csv --positions positions.csv -o b.txt; "
                              "printf 'product,quantity\\nALPHA,x\\n' | '" +
                              tool + "' --prices prices.csv --positions - -o b.txt"});
    // The two commands were joined with ';', so the second runs although the first fails, and the
    // messages of both are collected in one error text. The shell's status would be that of the
    // second alone, so it is not used.
    EXPECT_NE(missing.err.find("quorvex-var: cannot read nothing.csv: "), std::string::npos)
        << missing.err;
    EXPECT_NE(missing.err.find(": line 2, column 2 (quantity): \"x\" is not a number"),
              std::string::npos)
        << missing.err;
    // Both failing runs name b.txt as their result, so one check covers the two.
    EXPECT_FALSE(std::filesystem::exists(scratch / "b.txt"));
}

TEST(CsvInput, DefaultsToTheNewestPriceAndTheCommandLineParameters) {
    Scratch scratch;
    // UnitPrice left out: each product's price on the newest date (100 and 50)
    std::string document = exampleDocument();
    // The newest date of examplePrices is 2026-12-18, the second row of the file and not its last,
    // with ALPHA at 100 and BETA at 50. The document states these prices outright, while the CSV
    // run must find them.
    document = std::regex_replace(document, std::regex("UnitPrice=\"6\""), "UnitPrice=\"100\"");
    document = std::regex_replace(document, std::regex("UnitPrice=\"4\""), "UnitPrice=\"50\"");
    // The confidence level and holding period are changed to 95 and 1, the values that the CSV run
    // takes from --confidence and --horizon.
    document = std::regex_replace(document, std::regex(">99<"), ">95<");
    document = std::regex_replace(document, std::regex(">10<"), ">1<");
    writeFile(scratch / "doc.xml", document);
    const Outcome xml =
        quorvexVar({"-o", (scratch / "xml.txt").string(), (scratch / "doc.xml").string()});
    ASSERT_EQ(xml.status, 0) << xml.err;

    const Outcome csv =
        quorvexVar(csvArgs(scratch, {examplePrices, "product,quantity\nALPHA,100\nBETA,100\n"}) +
                   std::vector<std::string>{"--confidence", "95", "--horizon", "1", "--currency",
                                            "EUR", "-o", (scratch / "csv.txt").string()});
    ASSERT_EQ(csv.status, 0) << csv.err;
    EXPECT_EQ(readFile(scratch / "csv.txt"), readFile(scratch / "xml.txt"));
}

TEST(CsvInput, BadFilesAreErrorsNamingFileLineAndColumn) {
    // These good files are paired with a bad partner in the rows below, so that a row has one
    // fault to report. Three dates are the least that the statistics accept.
    const std::string prices = "Date,ALPHA,BETA\n2026-01-01,1,2\n2026-01-02,3,4\n2026-01-03,5,6\n";
    const std::string positions = "product,quantity\nALPHA,1\n";
    const struct {
        CsvFiles files;
        std::string message; // after "quorvex-var: <folder>/"
        // The default lets a row leave the options out. Where they are given, the message depends
        // on them: a missing price suggests --missing, but with ffill and a gap at the oldest
        // date, where there is nothing earlier to carry, it suggests drop.
        std::vector<std::string> options = {};
    } cases[] = {
        {{prices, "product,quantity\nGAMMA,1\n"},
         "positions.csv: line 2, column 1 (product): \"GAMMA\" is not a column of @prices"},
        {{"Date,ALPHA,BETA\n2026-01-01,1,2\n2026-01-02,,4\n2026-01-03,5,6\n", positions},
         "prices.csv: line 3, column 2 (ALPHA): empty cell; try --missing drop or --missing ffill"},
        // R's and the spreadsheets' marks of a missing value, in any column
        {{"Date,ALPHA,BETA\n2026-01-01,1,#N/A\n2026-01-02,3,4\n2026-01-03,5,6\n", positions},
         "prices.csv: line 2, column 3 (BETA): \"#N/A\", a missing price; try --missing drop or "
         "--missing ffill"},
        {{"Date,ALPHA,BETA\n2026-01-01,NA,2\n2026-01-02,3,4\n2026-01-03,5,6\n", positions},
         "prices.csv: line 2, column 2 (ALPHA): the oldest date has no price, and none is carried "
         "into it: try --missing drop",
         {"--missing", "ffill"}},
        {{"Date,ALPHA,BETA\n2026-01-01,1,2\n2026-01-02,NA,4\n2026-01-03,5,6\n", positions},
         "prices.csv: 2 dates where every position has a price; the statistics need 3 dates at "
         "least: try --missing ffill",
         {"--missing", "drop"}},
        {{"Date;ALPHA;BETA\n2026-01-01;1;2\n2026-01-02;3;4\n2026-01-03;5;6,5\n", positions},
         "prices.csv: line 4, column 3 (BETA): \"6,5\" is not a number: with a decimal comma, try "
         "--decimal-comma"},
        {{"Date;ALPHA;BETA\n2026-01-01;1;2\n2026-01-02;3;4\n2026-01-03;5;6.5\n", positions},
         "prices.csv: line 4, column 3 (BETA): \"6.5\" is not a number: with --decimal-comma a "
         "number has a comma and no point",
         {"--decimal-comma"}},
        {{"Date;ALPHA;BETA\n2026-01-01;1;2\n", positions},
         "prices.csv: line 1: the header is 1 cell: is the delimiter ';'? try --delimiter ';'",
         {"--delimiter", ","}},
        {{"\"\",\"Date\",\"ALPHA\"\n1,2026-01-01,1\n2,2026-01-02,x\n3,2026-01-03,2\n", positions},
         "prices.csv: line 3, column 3 (ALPHA): \"x\" is not a number"},
        {{prices, "product;quantity\nALPHA;1\n"},
         "positions.csv: line 1: the header is 1 cell: is the delimiter ';'? try --delimiter ';'",
         {"--delimiter", ","}},
        {{prices, "product,value,quantity\nALPHA,1,2\n"},
         "positions.csv: line 1: a value column stands for quantity and price: give "
         "product,value or product,quantity[,price]"},
        {{prices, "product,price\nALPHA,1\n"},
         "positions.csv: line 1: no quantity column; give product,quantity[,price] or "
         "product,value"},
        {{prices, "product,quantity,book\nALPHA,1,a\nBETA,1,b\n"},
         "positions.csv: 2 books; one run takes one: give --output-dir to compute each"},
        {{"Date,ALPHA,BETA\n2026-01-01,1,2\n2026-01-02,3,4\n2026-01-03,5,1O1\n", positions},
         "prices.csv: line 4, column 3 (BETA): \"1O1\" is not a number"},
        {{"Date,ALPHA,BETA\n2026-01-01,1,2\n2026-01-02,3,-102\n2026-01-03,5,6\n", positions},
         "prices.csv: line 3, column 3 (BETA): price -102 is not positive"},
        {{"Date,ALPHA,BETA\n2026-01-01,1,2\n2026-01-02,3,4\n\n2026-01-01,5,6\n", positions},
         "prices.csv: line 5, column 1 (Date): 2026-01-01 is repeated (line 2)"},
        {{"Date,ALPHA,BETA\n2026-01-01,1,2\n2026-02-30,3,4\n2026-01-03,5,6\n", positions},
         "prices.csv: line 3, column 1 (Date): \"2026-02-30\" is not a date (YYYY-MM-DD)"},
        {{"Date,ALPHA,BETA\n2026-01-01,1,2\n01/02/2026,3,4\n2026-01-03,5,6\n", positions},
         "prices.csv: line 3, column 1 (Date): \"01/02/2026\" is not a date (YYYY-MM-DD)"},
        {{"Date,ALPHA,BETA\n2026-01-01,1,2\n2026-01-02,3\n2026-01-03,5,6\n", positions},
         "prices.csv: line 3: 2 cells, the header has 3: give every row as many cells as the "
         "header"},
        {{"Date,ALPHA,\"BE\"TA\"\n2026-01-01,1,2\n", positions},
         "prices.csv: line 1: error parsing data while strict checking enabled (a quote out of "
         "place?)"},
        {{"Date,ALPHA,\"BETA\n2026-01-01,1,2\n", positions},
         "prices.csv: line 1: a quoted cell is not closed"},
        {{"Day,ALPHA\n2026-01-01,1\n", positions},
         "prices.csv: line 1, column 1: the header starts with \"Day\", not Date: the first "
         "column holds the dates and is named Date"},
        {{"Date,ALPHA,ALPHA\n2026-01-01,1,2\n", positions},
         "prices.csv: line 1, column 3: column ALPHA is repeated"},
        {{"Date,ALPHA\n2026-01-01,1\n2026-01-02,1\n", positions},
         "prices.csv: 2 price rows; the statistics need 3 dates at least"},
        {{"", positions}, "prices.csv: empty file; the header Date,NAME1,NAME2,... is missing"},
        {{"Date,AL\xFFPHA\n2026-01-01,1\n", positions},
         "prices.csv: line 1, column 2: not UTF-8 text, or a control character"},
        {{prices, "product,quantity\nALPHA,abc\n"},
         "positions.csv: line 2, column 2 (quantity): \"abc\" is not a number"},
        {{prices, "product,quantity,price\nALPHA,1,\nBETA,2,nan\n"},
         "positions.csv: line 3, column 3 (price): \"nan\" is not a number"},
        {{prices, "product,qty\nALPHA,1\n"},
         "positions.csv: line 1, column 2: unknown column \"qty\" (product, quantity, price, "
         "value, currency, book)"},
        {{prices, "quantity,price\n1,2\n"}, "positions.csv: line 1: no product column"},
        {{prices, "product,quantity\n"}, "positions.csv: no positions after the header"},
        {{prices, "product,quantity\nALPHA,0\n"},
         "the portfolio value is 0, so VaR is not a finite number; nothing was written"},
    };
    for (const auto& c : cases) {
        // A new folder for each case keeps files of one case from reaching the next.
        Scratch scratch;
        const std::string result = (scratch / "VaR.txt").string();
        // An earlier result is put in place so that the end of the loop can tell a run that left
        // it alone from one that emptied or replaced it.
        writeFile(result, "earlier");
        const Outcome run = quorvexVar(csvArgs(scratch, c.files) + c.options +
                                       std::vector<std::string>{"-o", result});
        std::string message = c.message;
        // The path of the folder is known only at run time, so the table writes @prices, seven
        // characters, where the full path belongs.
        if (const auto at = message.find("@prices"); at != std::string::npos)
            message.replace(at, 7, (scratch / "prices.csv").string());
        // A message containing ".csv: " begins with a file name and gets the folder in front. The
        // message about a portfolio value of 0 names no file and stays as it is.
        if (message.find(".csv: ") != std::string::npos)
            message = (scratch.root() / message).string();
        // Faults in the data give status 1; status 2 is kept for wrong use of the command line, as
        // the usage tests below expect.
        EXPECT_EQ(run.status, 1) << message;
        EXPECT_EQ(run.err, "quorvex-var: " + message + "\n");
        EXPECT_EQ(readFile(result), "earlier") << message;
    }
}

TEST(CsvInput, FilesAsUsersExportThemGiveTheFiguresOfTheirPlainForm) {
    // each variant against the plain files it stands for (empty: the example's)
    const struct {
        std::string what;
        // In the row for drop, 2026-12-13 goes because BETA has no price there, which leaves the
        // five dates of the worked example. GAMMA's gap on 2026-12-16 removes nothing, since no
        // position holds GAMMA.
        CsvFiles files;
        // The two R exports need no option: an unnamed first column is taken as row names if a
        // Date column follows, and as the dates themselves if none does.
        std::vector<std::string> options;
        // Only the ffill row fills this in. There ALPHA's gap on 12-15 becomes 104, BETA's on
        // 12-16 becomes 50.5 and its gap on 12-18 becomes 49. That carried 49 is then also BETA's
        // default price, so the plain positions state it.
        CsvFiles plain;
    } cases[] = {
        {"semicolons and decimal commas",
         {"Date;BETA;ALPHA\n2026-12-16;51;101\n2026-12-18;50;100\n2026-12-14;52;104\n"
          "2026-12-17;49;102\n2026-12-15;50,5;103\n",
          "quantity;Currency;product;price\n100;USD;ALPHA;6\n100;;BETA;4,0\n"},
         {"--decimal-comma"},
         {}},
        {"tabs, given",
         {"Date\tBETA\tALPHA\n2026-12-16\t51\t101\n2026-12-18\t50\t100\n2026-12-14\t52\t104\n"
          "2026-12-17\t49\t102\n2026-12-15\t50.5\t103\n",
          "product\tquantity\tprice\nALPHA\t100\t6\nBETA\t100\t4\n"},
         {"--delimiter", "tab"},
         {}},
        {"R's write.csv: row names before the dates, values",
         {"\"\",\"Date\",\"BETA\",\"ALPHA\"\n\"1\",\"2026-12-16\",51,101\n\"2\",\"2026-12-18\",50,"
          "100\n"
          "\"3\",\"2026-12-14\",52,104\n\"4\",\"2026-12-17\",49,102\n\"5\",\"2026-12-15\",50.5,"
          "103\n",
          "\"\",\"product\",\"value\"\n\"1\",\"ALPHA\",600\n\"2\",\"BETA\",400\n"},
         {},
         {}},
        {"R's write.csv: the dates as row names, lone CR line ends",
         {"\"\",\"BETA\",\"ALPHA\"\r\"2026-12-16\",51,101\r\"2026-12-18\",50,100\r"
          "\"2026-12-14\",52,104\r\"2026-12-17\",49,102\r\"2026-12-15\",50.5,103\r",
          "product,quantity,price\rALPHA,100,6\rBETA,100,4\r"},
         {},
         {}},
        {"drop: a date where a position lacks a price; an unused column's gap kept",
         {"Date,BETA,ALPHA,GAMMA\n2026-12-16,51,101,NA\n2026-12-18,50,100,1\n2026-12-13,NA,99,1\n"
          "2026-12-14,52,104,1\n2026-12-17,49,102,1\n2026-12-15,50.5,103,1\n",
          examplePositions},
         {"--missing", "drop"},
         {}},
        {"ffill: the price before a gap, and the newest kept price as the default price",
         {"Date,ALPHA,BETA\n2026-12-14,104,52\n2026-12-15,#N/A,50.5\n2026-12-16,101,\n"
          "2026-12-17,102,49\n2026-12-18,100,N/A\n",
          "product,quantity\nALPHA,100\nBETA,100\n"},
         {"--missing", "ffill"},
         {"Date,ALPHA,BETA\n2026-12-14,104,52\n2026-12-15,104,50.5\n2026-12-16,101,50.5\n"
          "2026-12-17,102,49\n2026-12-18,100,49\n",
          "product,quantity,price\nALPHA,100,100\nBETA,100,49\n"}},
    };
    for (const auto& c : cases) {
        Scratch scratch;
        const std::string result = (scratch / "VaR.txt").string();
        const Outcome run = quorvexVar(
            csvArgs(scratch, c.files) + c.options +
            std::vector<std::string>{"-o", result, "--json", (scratch / "a.json").string()});
        // A failed ASSERT ends the whole test and not just this case, so the cases after it are
        // not tried.
        ASSERT_EQ(run.status, 0) << c.what << ": " << run.err;
        EXPECT_EQ(run.err, "") << c.what;
        // Empty plain prices mark the variants of the worked example. They are compared with its
        // known result and need no second run.
        if (c.plain.prices.empty()) {
            EXPECT_EQ(readFile(result), expectedResult()) << c.what;
            continue;
        }
        // The reference files have the same names as the variant's, so they need a folder of their
        // own or they would overwrite them.
        Scratch other;
        const std::string plain = (other / "VaR.txt").string();
        const Outcome reference = quorvexVar(
            csvArgs(other, c.plain) +
            std::vector<std::string>{"-o", plain, "--json", (other / "a.json").string()});
        ASSERT_EQ(reference.status, 0) << reference.err;
        EXPECT_EQ(readFile(result), readFile(plain)) << c.what;
        nlohmann::json a = nlohmann::json::parse(readFile(scratch / "a.json"));
        nlohmann::json b = nlohmann::json::parse(readFile(other / "a.json"));
        // Only the standard figures are compared. The whole JSON objects could not be equal,
        // because they name files in two different folders.
        EXPECT_EQ(a["standard"], b["standard"]) << c.what;
    }
}

TEST(CsvInput, OptionsThatDoNotGoTogetherAreUsageErrors) {
    Scratch scratch;
    // These two files are good, so in the rows that use them only the options can cause the error.
    // Rows with names such as p.csv name files that are never created, and still expect the usage
    // message: options are checked before any file is opened.
    const std::vector<std::string> files = csvArgs(scratch, {examplePrices, examplePositions});
    const struct {
        // Values that a C number parser would take are refused here: 0x63 is 99 in hexadecimal,
        // and inf is positive. A confidence of 0.99 or 1 is a valid percent by range but is
        // refused as a likely fraction, with a hint that differs because 1 has no obvious percent
        // to suggest.
        std::vector<std::string> args;
        // The text between the program's name and the hint to try --help. Both are added in the
        // loop, which compares the whole error output, so no second message may appear.
        std::string message;
    } cases[] = {
        {{"--prices", "p.csv"}, "--prices needs --positions too"},
        {{"--positions", "p.csv"}, "--positions needs --prices too"},
        {{"--prices", "-", "--positions", "-"},
         "--prices and --positions cannot both read standard input"},
        {{"--confidence", "95", "a.xml"},
         "--confidence is for CSV input: give --prices and --positions too"},
        {files + std::vector<std::string>{"a.xml"}, "a document and --prices cannot go together"},
        {files + std::vector<std::string>{"--confidence", "100"},
         "--confidence needs a percent above 0 and below 100 (99 for 99 %)"},
        {files + std::vector<std::string>{"--horizon", "-1"},
         "--horizon needs a positive number of observation intervals"},
        {files + std::vector<std::string>{"--horizon", "x"},
         "--horizon needs a positive number of observation intervals"},
        {files + std::vector<std::string>{"--confidence", "abc"},
         "--confidence needs a percent above 0 and below 100 (99 for 99 %)"},
        {{"--positions", "q.csv", "--prices"}, "--prices needs a file name"},
        {files + std::vector<std::string>{"--delimiter", ";;"},
         "--delimiter needs one character other than a quote or a line end, or tab; e.g. "
         "--delimiter ';'"},
        {files + std::vector<std::string>{"--delimiter"},
         "--delimiter needs one character, or tab; e.g. --delimiter ';'"},
        {files + std::vector<std::string>{"--decimal-comma", "--delimiter", ","},
         "--decimal-comma needs a delimiter other than ','; e.g. --delimiter ';'"},
        {files + std::vector<std::string>{"--missing", "zero"},
         "--missing must be error, drop or ffill, not 'zero'"},
        {{"--missing", "drop", "a.xml"},
         "--missing is for CSV input: give --prices and --positions too"},
        {files + std::vector<std::string>{"--currency"}, "--currency needs a currency code"},
        {files + std::vector<std::string>{"--trace"},
         "--trace follows the reading of a document; CSV input has none"},
        {files + std::vector<std::string>{"--json-dir", "d"},
         "--json-dir is for batches: give --output-dir too"},
        {files + std::vector<std::string>{"--output-dir", "d", "--json", "j.json"},
         "--json is for one book; books write to --output-dir, --json-dir and --report-dir"},
        {files + std::vector<std::string>{"--report", files[3]},
         "'" + files[3] + "' is an input file"},
        {files + std::vector<std::string>{"--json", "r.out", "--report", "r.out"},
         "--json and --report name the same file"},
        {files + std::vector<std::string>{"--model", "monte-carlo"},
         "--model must be parametric, historical, cornish-fisher or all, not 'monte-carlo'"},
        // a level that looks like a fraction, and numbers that are not decimal text
        {files + std::vector<std::string>{"--confidence", "0.99"},
         "--confidence: 0.99 looks like a fraction: give 99"},
        {files + std::vector<std::string>{"--confidence", "1"},
         "--confidence: 1 looks like a fraction: give the percent, below 100 (99 for 99 %)"},
        {files + std::vector<std::string>{"--confidence", "0x63"},
         "--confidence needs a percent above 0 and below 100 (99 for 99 %)"},
        {files + std::vector<std::string>{"--horizon", "inf"},
         "--horizon needs a positive number of observation intervals"},
        {files + std::vector<std::string>{"-o", files[1]}, "'" + files[1] + "' is an input file"},
        {files + std::vector<std::string>{"--json", files[3]},
         "'" + files[3] + "' is an input file"},
        {files + std::vector<std::string>{"-o", files[1] + ".txt", "--json", files[1] + ".txt"},
         "'" + files[1] + ".txt' is already the result document"},
    };
    for (const auto& c : cases) {
        const Outcome run = quorvexVar(c.args);
        EXPECT_EQ(run.status, 2) << c.message;
        EXPECT_EQ(run.err, "quorvex-var: " + c.message + "\nTry 'quorvex-var --help'.\n");
    }
    // Some cases named an input file as an output. Checking both files after the loop shows that
    // none of the refused runs wrote to them.
    EXPECT_EQ(readFile(files[1]), examplePrices);
    EXPECT_EQ(readFile(files[3]), examplePositions);
    // The last case gave this one path to both outputs, so neither the result nor the JSON may
    // have been written there.
    EXPECT_FALSE(std::filesystem::exists(files[1] + ".txt"));
}

TEST(CsvInput, WarnsOfSuspiciousParametersAndCurrenciesOrFailsWithStrict) {
    const struct {
        // Each row must cause exactly one warning. In the third, --currency CHF matches the franc
        // that the unknown XYZ is read as, so no warning about mixed currencies is added to the
        // one about the catalogue.
        std::vector<std::string> options;
        // In the last row ALPHA's empty currency counts as the reporting currency, USD, so
        // together with BETA's EUR the amounts are mixed and the warning is placed at BETA's line.
        std::string positions;
        std::string warning;
    } cases[] = {
        {{"--confidence", "30"}, examplePositions, "--confidence 30 is below 50"},
        {{"--currency", "SEK"},
         "product,quantity\nALPHA,1\n",
         "--currency: currency \"SEK\" is not in the catalogue: read as the Swiss franc"},
        {{"--currency", "CHF"},
         "product,currency,quantity\nALPHA,CHF,1\nBETA,XYZ,2\n",
         "@positions: line 3, column 2 (currency): currency \"XYZ\" is not in the catalogue: read "
         "as the Swiss franc"},
        {{},
         "product,currency,quantity\nALPHA,,1\nBETA,EUR,2\n",
         "@positions: line 3, column 2 (currency): the positions are in EUR and USD and their "
         "amounts are summed unconverted in USD: give --fx-prices FILE to convert them"},
    };
    for (const auto& c : cases) {
        Scratch scratch;
        const std::vector<std::string> files = csvArgs(scratch, {examplePrices, c.positions});
        std::string warning = c.warning;
        // Only warnings about a cell start with this mark, ten characters long, and it gives way
        // to the real path. Those about an option have no file to name.
        if (warning.rfind("@positions", 0) == 0)
            warning.replace(0, 10, (scratch / "positions.csv").string());
        const std::string result = (scratch / "VaR.txt").string();
        const std::vector<std::string> args =
            files + c.options + std::vector<std::string>{"-o", result};

        const Outcome run = quorvexVar(args);
        EXPECT_EQ(run.status, 0) << run.err;
        // The comparison of the whole text also shows that nothing else is reported, while the
        // status stays 0 and the result is written.
        EXPECT_EQ(run.err, "quorvex-var: warning: " + warning + "\n");
        EXPECT_TRUE(std::filesystem::exists(result)) << warning;
        // With -q the same run says nothing. It writes the result again, which does no harm
        // because the file is removed next.
        EXPECT_EQ(quorvexVar(args + std::vector<std::string>{"-q"}).err, "") << warning;

        // Without this the result of the earlier runs would still be there, and the last check
        // could not tell whether the strict run wrote one.
        std::filesystem::remove(result);
        const Outcome strict = quorvexVar(args + std::vector<std::string>{"--strict"});
        EXPECT_EQ(strict.status, 1) << warning;
        // With --strict the text is the same, but it loses the word "warning:" and gains the
        // ending that says why it is an error.
        EXPECT_EQ(strict.err, "quorvex-var: " + warning + " (an error with --strict)\n");
        EXPECT_FALSE(std::filesystem::exists(result)) << warning;
    }
}

TEST(Convert, WritesAWellFormedEscapedDocumentThatGivesTheSameResult) {
    Scratch scratch;
    // names that the document must escape, quoted in the CSV where they need it
    const std::string prices =
        "Date,\"A&B <1>\",\"say \"\"hi\"\"\",it's,Zürich,\"tab\tand,comma\"\n"
        "2026-03-02,10,20,30,40,50\n"
        "2026-03-03,11,19,31,41,49\n"
        "2026-03-04,10.5,21,29,39.5,51\n"
        "2026-03-01,10.25,20.5,30.5,40.25,50.75\n";
    // A doubled quote inside a quoted cell stands for one quote, so the second product is say
    // "hi", as in the header of the prices. Empty prices take the newest date's, 2026-03-04, which
    // is the third price row and not the last.
    const std::string positions = "product,quantity,price,currency\n"
                                  "\"A&B <1>\",10,,EUR\n"
                                  "\"say \"\"hi\"\"\",-5,20.1,\n"
                                  "it's,3,,\n"
                                  "Zürich,1e2,0.1,CHF\n"
                                  "\"tab\tand,comma\",7,,\n";
    const std::vector<std::string> files = csvArgs(scratch, {prices, positions});
    // Neither value is a default of the run, so a conversion that failed to write them would
    // change the result of the document.
    const std::vector<std::string> parameters{"--confidence", "97.5", "--horizon", "5"};
    const std::string doc = (scratch / "doc.xml").string();

    const Outcome convert = quorvexVar(std::vector<std::string>{"convert"} + files + parameters +
                                       std::vector<std::string>{"-o", doc});
    ASSERT_EQ(convert.status, 0) << convert.err;
    EXPECT_EQ(convert.out, "");
    // The check needs xmllint at this path. With --noout it prints no document and reports through
    // its status whether the XML is well formed.
    const Outcome lint = runProgram("/usr/bin/xmllint", {"--noout", doc});
    EXPECT_EQ(lint.status, 0) << lint.err;
    const std::string text = readFile(doc);
    // The tab has to be written as &#9; because an XML parser turns a plain tab in an attribute
    // into a space. The quantity 1e2 of the CSV appears as 100.
    for (const char* escaped :
         {"ProductName=\"A&amp;B &lt;1&gt;\"", "ProductName=\"say &quot;hi&quot;\"",
          "ProductName=\"it&apos;s\"", "ProductName=\"tab&#9;and,comma\"",
          "<VaRConfidenceLevel>97.5<", "UnitPrice=\"0.1\" Quantity=\"100\""})
        EXPECT_NE(text.find(escaped), std::string::npos) << escaped << "\n" << text;

    // The CSV run is given the parameters again, while the run of the document gets none and must
    // find them in it.
    const Outcome fromCsv = quorvexVar(
        files + parameters + std::vector<std::string>{"-o", (scratch / "csv.txt").string()});
    const Outcome fromXml = quorvexVar({"-o", (scratch / "xml.txt").string(), doc});
    ASSERT_EQ(fromCsv.status, 0) << fromCsv.err;
    ASSERT_EQ(fromXml.status, 0) << fromXml.err;
    EXPECT_EQ(readFile(scratch / "csv.txt"), readFile(scratch / "xml.txt"));
    // The tab comes out as a real tab. As the two results were just found equal, this also shows
    // that it survived the way through the document.
    EXPECT_NE(readFile(scratch / "csv.txt").find("ProductName =\"tab\tand,comma\""),
              std::string::npos);
}

TEST(Convert, UsageErrorsAndABadFileLeaveNoDocument) {
    Scratch scratch;
    const std::vector<std::string> files = csvArgs(scratch, {examplePrices, examplePositions});
    const std::string doc = (scratch / "doc.xml").string();
    // The cases are a missing output, missing inputs and an output that is one of the inputs. The
    // loop puts "convert" in front of each.
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {files, "give the document to write with -o FILE"},
        {{"-o", doc}, "give --prices and --positions"},
        {files + std::vector<std::string>{"-o", (scratch / "prices.csv").string()},
         "'" + (scratch / "prices.csv").string() + "' is an input file"},
    };
    for (const auto& c : cases) {
        const Outcome run = quorvexVar(std::vector<std::string>{"convert"} + c.args);
        EXPECT_EQ(run.status, 2) << c.message;
        // Usage errors of convert name the subcommand, both at the start and in the hint, unlike
        // those of a plain run.
        EXPECT_EQ(run.err,
                  "quorvex-var convert: " + c.message + "\nTry 'quorvex-var convert --help'.\n");
    }
    // This overwrites the positions file under the same name, so the paths in files now lead to a
    // product that has no price column.
    writeFile(scratch / "positions.csv", "product,quantity\nGAMMA,1\n");
    const Outcome bad = quorvexVar(std::vector<std::string>{"convert"} + files +
                                   std::vector<std::string>{"-o", doc});
    // A fault in the data gives status 1 here as well, where the cases above gave 2 for wrong use.
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("\"GAMMA\" is not a column"), std::string::npos) << bad.err;
    // The same path was also used in the usage case without inputs, so this covers both kinds of
    // failure.
    EXPECT_FALSE(std::filesystem::exists(doc));
}

TEST(CsvInput, ManyBooksReadThePricesOnceAndWriteAsABatchDoes) {
    Scratch scratch;
    writeFile(scratch / "prices.csv", examplePrices);
    // The rows of the book long are apart, with short between them, so books must be gathered by
    // name and not by neighbouring rows. BETA in short has no price and takes the newest, 50,
    // which makes -30 x 50 = -1500.
    writeFile(scratch / "books.csv", "book,product,quantity,price\nlong,ALPHA,100,6\n"
                                     "short,BETA,-30,\nlong,BETA,100,4\n");
    // There is no book column, so the book takes the file's name without its ending, solo, and so
    // do the files written for it.
    writeFile(scratch / "solo.csv", "product,value\nALPHA,250\n");
    const std::string prices = (scratch / "prices.csv").string();
    const fs::path out = scratch / "out", json = scratch / "json", pages = scratch / "pages";
    // One --positions takes both files that follow it. Together they hold three books, each with a
    // result, a JSON file and a page of its own.
    const Outcome run =
        quorvexVar({"--prices", prices, "--positions", (scratch / "books.csv").string(),
                    (scratch / "solo.csv").string(), "--output-dir", out.string(), "--json-dir",
                    json.string(), "--report-dir", pages.string(), "--backtest", "2"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // the long book is the worked example: each book as its own run gives it
    EXPECT_EQ(readFile(out / "long.txt"), expectedResult());
    // Each pair gives a book and positions that state it alone. short is written without a price
    // column here, which must mean the same as its empty price cell above.
    for (const auto& [name, positions] : {std::make_pair("short", "product,quantity\nBETA,-30\n"),
                                          std::make_pair("solo", "product,value\nALPHA,250\n")}) {
        writeFile(scratch / "one.csv", positions);
        const Outcome alone =
            quorvexVar({"--prices", prices, "--positions", (scratch / "one.csv").string(), "-o",
                        (scratch / "one.txt").string(), "--json", (scratch / "one.json").string(),
                        "--backtest", "2"});
        ASSERT_EQ(alone.status, 0) << alone.err;
        EXPECT_EQ(readFile(out / (std::string(name) + ".txt")), readFile(scratch / "one.txt"))
            << name;
        nlohmann::json a = nlohmann::json::parse(readFile(json / (std::string(name) + ".json")));
        nlohmann::json b = nlohmann::json::parse(readFile(scratch / "one.json"));
        // These paths name the book's own files and so differ between the two runs. All other
        // figures, the backtest included, must be equal.
        for (const char* key : {"document", "resultDocument"}) {
            a.erase(key);
            b.erase(key);
        }
        EXPECT_EQ(a, b) << name;
    }
    // Besides a page for each book there is an index, which a run with several books adds to the
    // report folder.
    for (const char* page : {"long.html", "short.html", "solo.html", "index.html"})
        EXPECT_TRUE(fs::exists(pages / page)) << page;
    // The books are computed without leaving a converted document among the results.
    EXPECT_FALSE(fs::exists(out / "long.xml"));

    // a book that fails is named, the others are written, and the status is 1
    writeFile(scratch / "bad.csv", "product,quantity\nALPHA,0\n");
    const fs::path again = scratch / "again";
    const Outcome failed =
        quorvexVar({"--prices", prices, "--positions", (scratch / "bad.csv").string(),
                    (scratch / "solo.csv").string(), "--output-dir", again.string(), "--report-dir",
                    (again / "pages").string()});
    EXPECT_EQ(failed.status, 1);
    // The whole error output is this one line: it names the file and the book, and unlike a batch
    // of documents no count of failures follows.
    EXPECT_EQ(failed.err, "quorvex-var: " + (scratch / "bad.csv").string() +
                              ": book bad: the portfolio value is 0, so VaR is not a finite "
                              "number; nothing was written\n");
    EXPECT_TRUE(fs::exists(again / "solo.txt"));
    EXPECT_FALSE(fs::exists(again / "bad.txt"));
    // The failed book has no result file but must still be mentioned in the index, so that a
    // reader of the pages learns of it.
    EXPECT_NE(readFile(again / "pages" / "index.html").find("bad"), std::string::npos);

    // two books that would write one file: nothing is written
    const Outcome clash =
        quorvexVar({"--prices", prices, "--positions", (scratch / "solo.csv").string(),
                    (scratch / "solo.csv").string(), "--output-dir", (scratch / "clash").string()});
    EXPECT_EQ(clash.status, 1);
    EXPECT_NE(clash.err.find("the book solo would write the files of"), std::string::npos)
        << clash.err;
    // Not even the folder is made: the clash of names is found before anything is created on disk.
    EXPECT_FALSE(fs::exists(scratch / "clash"));

    const Outcome usage =
        quorvexVar({"--prices", prices, "--positions", (scratch / "solo.csv").string(),
                    (scratch / "bad.csv").string()});
    // Without an output folder this is wrong use, status 2. The faulty quantity in bad.csv is not
    // mentioned, as the error comes before any book is computed.
    EXPECT_EQ(usage.status, 2);
    EXPECT_EQ(usage.err, "quorvex-var: several --positions files are several books: give "
                         "--output-dir\nTry 'quorvex-var --help'.\n");
}

TEST(CsvInput, ConvertedDocumentPassesStrictExactlyWhereTheCsvRunDoes) {
    const struct {
        std::string positions;
        // The same EUR position fails or passes by its option alone. With the default reporting
        // currency its amount would be taken unconverted, while with --currency EUR there is
        // nothing to convert.
        std::vector<std::string> options;
        // One expectation serves both runs, since the document must be judged by --strict just as
        // the CSV files are.
        bool passes;
    } cases[] = {
        {examplePositions, {}, true},
        {"product,quantity\nALPHA,100\nBETA,10\nALPHA,-20\n", {}, false}, // a repeated product
        {"product,quantity,currency\nALPHA,100,EUR\n", {}, false},        // not converted
        {"product,quantity,currency\nALPHA,100,XYZ\n", {"--currency", "CHF"}, false},
        {"product,quantity,currency\nALPHA,100,EUR\n", {"--currency", "EUR"}, true},
        {examplePositions, {"--confidence", "30"}, false},
    };
    for (const auto& c : cases) {
        Scratch scratch;
        const std::vector<std::string> files = csvArgs(scratch, {examplePrices, c.positions});
        const std::string document = (scratch / "book.xml").string();
        const Outcome converted = quorvexVar(std::vector<std::string>{"convert"} + files +
                                             c.options + std::vector<std::string>{"-o", document});
        // The conversion runs without --strict and has to succeed in every case, also where the
        // later runs fail. Otherwise there would be no document to compare.
        ASSERT_EQ(converted.status, 0) << converted.err;
        const Outcome csv =
            quorvexVar(files + c.options +
                       std::vector<std::string>{"--strict", "-o", (scratch / "csv.txt").string()});
        // The options are not repeated, because the document carries the currency and the
        // confidence level. A fault such as a level of 30 must therefore be found in the document
        // itself.
        const Outcome xml =
            quorvexVar({"--strict", "-o", (scratch / "xml.txt").string(), document});
        EXPECT_EQ(csv.status, c.passes ? 0 : 1) << c.positions << csv.err;
        // The status is compared with that of the CSV run and not with the table, so a difference
        // between the two ways of input shows up even when the check above fails too.
        EXPECT_EQ(xml.status, csv.status) << c.positions << xml.err;
    }
}

TEST(CsvInput, ConvertRefusesADocumentItsReaderCouldNotLoad) {
    // The name is one byte longer than the 10000000 that the reader of documents takes, which
    // tests the limit at its edge.
    const std::string longName(10000001, 'N');
    const struct {
        // The long name is both the price column and the product, and there are three dates, so
        // the CSV files themselves are in order and only the writing of the document can fail.
        CsvFiles files;
        // The first currency holds a control character. In the second, the byte E9 would start a
        // sequence of three bytes in UTF-8, but the letter U follows, so the text is not valid
        // UTF-8.
        std::vector<std::string> options;
        std::string reason;
    } cases[] = {
        {{examplePrices, examplePositions},
         {"--currency", "US\x01"},
         "the reporting currency (--currency) is not UTF-8 text, or holds a control character, "
         "which a document cannot carry"},
        {{examplePrices, examplePositions},
         {"--currency", "\xE9UR"},
         "the reporting currency (--currency) is not UTF-8 text, or holds a control character, "
         "which a document cannot carry"},
        {{"Date," + longName + "\n2026-12-14,1\n2026-12-15,2\n2026-12-16,3\n",
          "product,quantity\n" + longName + ",1\n"},
         {},
         "@positions: line 2: the product name takes 10000001 bytes in a document, more than the "
         "10000000 that its reader takes"},
    };
    for (const auto& c : cases) {
        Scratch scratch;
        const std::string document = (scratch / "book.xml").string();
        // The document exists beforehand, so the refusal has to come without touching it, which
        // the last check of the loop confirms.
        writeFile(document, "earlier");
        const Outcome run =
            quorvexVar(std::vector<std::string>{"convert"} + csvArgs(scratch, c.files) + c.options +
                       std::vector<std::string>{"-o", document});
        std::string reason = c.reason;
        // Only the reason about a product begins with the mark for the positions file. Those about
        // the currency name the option instead and are left alone.
        if (reason.rfind("@positions", 0) == 0)
            reason.replace(0, 10, (scratch / "positions.csv").string());
        // The command line is well formed and the files can be read, so this counts as a failure
        // of the run, status 1, and not as wrong use.
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "quorvex-var: " + document + " not written: " + reason + "\n");
        EXPECT_EQ(readFile(document), "earlier");
    }
}
