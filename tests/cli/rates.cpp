// quorvex-var rates: a bond book's figures from its CSV files, the summary
// and JSON it writes, and the errors of bad files and options.

#include "tool.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>

using namespace quorvex::test;

namespace {

    // The tenors count from the as-of date 2025-03-17 that ratesArgs passes. The curve reaches 10Y
    // and so covers both nodes, 1Y and 5Y; one that ended before 5Y would be refused.
    const std::string curve = "tenor,rate\n"
                              "0D,0.030\n"
                              "1Y,0.031\n"
                              "5Y,0.033\n"
                              "10Y,0.035\n";
    // a zero bond on the 1Y node date (2026-03-17) and a coupon bond inside the nodes
    const std::string bonds = "name,notional,coupon,maturity,frequency\n"
                              "bill,1000000,0,2026-03-17,zero\n"
                              "note,500000,3,2029-03-17,annual\n";
    // Four dates give three changes from one day to the next, which is the number of observations
    // the first test expects in the JSON. The columns carry the names of the nodes.
    const std::string history = "date,1Y,5Y\n"
                                "2025-03-12,0.0300,0.0325\n"
                                "2025-03-13,0.0305,0.0330\n"
                                "2025-03-14,0.0302,0.0324\n"
                                "2025-03-17,0.0310,0.0330\n";

    // The input files of one run, keyed by file name and valid as they start out. A test replaces
    // or erases a single entry, so that what it sees can only come from that change.
    struct Book {
        std::map<std::string, std::string> files{
            {"curve.csv", curve}, {"bonds.csv", bonds}, {"history.csv", history}};
    };

    //! the arguments of a run on the book's files in the scratch folder, then \p more
    std::vector<std::string> ratesArgs(const Scratch& scratch, const Book& book,
                                       const std::vector<std::string>& more = {}) {
        // The files are written anew on each call, so a book changed between two runs takes effect
        // in the same folder. An entry erased from the book is not deleted from a folder that
        // already holds it; it is merely no longer passed.
        for (const auto& [name, text] : book.files)
            writeFile(scratch / name, text);
        std::vector<std::string> args{"rates",
                                      "--as-of",
                                      "2025-03-17",
                                      "--curve",
                                      (scratch / "curve.csv").string(),
                                      "--bonds",
                                      (scratch / "bonds.csv").string(),
                                      "--nodes",
                                      "1Y,5Y"};
        // The option goes with the file because --history and --covariance exclude each other. A
        // covariance file in the book is written above, but the test has to pass its option
        // itself.
        if (book.files.count("history.csv") > 0) {
            args.push_back("--history");
            args.push_back((scratch / "history.csv").string());
        }
        // The test's own options come last, after the defaults. A test can thus give --as-of or
        // --nodes a second time and expect the tool to judge the later value.
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }

}

// Checks the figures against one another instead of against stored numbers: the parts must add up
// to the total, and the printed summary must agree with the JSON.
TEST(Rates, WritesTheSummaryAndTheJsonOfTheSameFigures) {
    Scratch scratch;
    const std::string json = (scratch / "rates.json").string();
    const Outcome run = quorvexVar(ratesArgs(scratch, Book(), {"--horizon", "10", "--json", json}));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // A Python script checks the document against its schema before any field is read here. What
    // it prints is shown on failure, as it tells which field is wrong.
    const Outcome valid = runProgram(
        QUORVEX_PYTHON, {QUORVEX_TEST_DIR "/validate-json.py", QUORVEX_RATES_SCHEMA, json});
    EXPECT_EQ(valid.status, 0) << valid.out << valid.err;
    const nlohmann::json f = nlohmann::json::parse(readFile(json));
    EXPECT_EQ(f["format"], "quorvex-var rates");
    EXPECT_EQ(f["inputs"]["bonds"], (scratch / "bonds.csv").string());
    EXPECT_EQ(f["parameters"]["covariance"]["method"], "sample");
    // One fewer than the four dated rows, since each observation is a change between two of them.
    EXPECT_EQ(f["parameters"]["covariance"]["observations"], 3);

    // the bill pays on the 1Y node: its sensitivity there is its value
    const nlohmann::json& bill = f["bonds"][0];
    // The value is of the order of a million, so 1e-3 is a tight bound. The next line checks the
    // other half of the claim: nothing of the bill reaches the 5Y node.
    EXPECT_NEAR(bill["sensitivities"][0].get<double>(), bill["nodeValue"].get<double>(), 1e-3);
    EXPECT_NEAR(bill["sensitivities"][1].get<double>(), 0.0, 1e-6);

    // Component VaRs are shares of the total, so they must add up to it whether the risk is split
    // by node or by bond. Both sums are checked because they are two separate splits.
    double nodeSum = 0.0, bondSum = 0.0;
    for (const auto& n : f["nodes"])
        nodeSum += n["componentVaR"].get<double>();
    for (const auto& b : f["bonds"])
        bondSum += b["componentVaR"].get<double>();
    const double var = f["var"].get<double>();
    // Must hold for the checks after it to mean anything: their tolerance is a fraction of the VaR
    // and would vanish or turn negative with it.
    EXPECT_GT(var, 0.0);
    EXPECT_NEAR(nodeSum, var, 1e-9 * var);
    EXPECT_NEAR(bondSum, var, 1e-9 * var);

    // the summary prints the same VaR, rounded to the cent
    char cents[64];
    std::snprintf(cents, sizeof cents, "%.2f", var);
    std::string grouped = cents;
    // Works leftwards from the decimal point, so a comma put in never shifts the places still to
    // come. For 1234567.89 the point is at 7: commas go in at 4 and then at 1, giving
    // 1,234,567.89. For 345.67 the start is 0 and none is added.
    for (int at = static_cast<int>(grouped.find('.')) - 3; at > 0; at -= 3)
        grouped.insert(static_cast<std::size_t>(at), ",");
    EXPECT_NE(run.out.find("VaR at 99 %"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(grouped), std::string::npos) << grouped << " in\n" << run.out;
}

TEST(Rates, WarnsOfCashFlowsOutsideTheNodesAndFailsOnThemUnderStrict) {
    Scratch scratch;
    Book book;
    // The bond pays nine coupons, 2026 to 2034, and its principal: ten cash flows. The 5Y node
    // falls on 2030-03-18, so the coupons of 2031 to 2034 and the principal lie after it, which
    // makes the five of the warning. The first coupon falls on the 1Y node and counts as inside.
    book.files["bonds.csv"] = "name,notional,coupon,maturity,frequency\n"
                              "long,1000000,3,2034-03-17,annual\n";
    const Outcome warned = quorvexVar(ratesArgs(scratch, book));
    // Without --strict the warning does not change the exit status; the run still succeeds.
    ASSERT_EQ(warned.status, 0) << warned.err;
    EXPECT_NE(warned.err.find("warning: " + (scratch / "bonds.csv").string() +
                              ": line 2: bond long: 5 of its 10 cash flows fall outside the "
                              "nodes 1Y to 5Y (5 after the last)"),
              std::string::npos)
        << warned.err;

    const std::string json = (scratch / "rates.json").string();
    const Outcome strict = quorvexVar(ratesArgs(scratch, book, {"--strict", "--json", json}));
    EXPECT_EQ(strict.status, 1);
    EXPECT_NE(strict.err.find("an error with --strict"), std::string::npos) << strict.err;
    // The failure has to come before any output: neither the JSON nor a summary may be left for a
    // caller that ignores the exit status.
    EXPECT_FALSE(std::filesystem::exists(json));
    EXPECT_EQ(strict.out, "");

    // flat buckets carry the risk past the last node: no warning
    const Outcome flat = quorvexVar(ratesArgs(scratch, book, {"--buckets", "flat", "--strict"}));
    // Success under --strict is itself the proof that there was no warning, since the run before
    // shows that a warning would fail it.
    EXPECT_EQ(flat.status, 0) << flat.err;
}

// Each case spoils one file of an otherwise valid book and looks for the place and the reason in
// the message. The path in front of the file name changes with the scratch folder, so only a
// fragment is compared.
TEST(Rates, RefusesBadFilesNamingFileLineAndColumn) {
    struct Case {
        std::string file, text, message;
    };
    const std::vector<Case> cases{
        {"curve.csv", "tenor,rate\n0D,0.03\n1Y,abc\n",
         "curve.csv: line 3, column 2 (rate): \"abc\" is not a number"},
        {"curve.csv", "tenor,rate\n0D,0.03\n1Y,3.1\n",
         "curve.csv: line 3, column 2 (rate): 3.1 is not a rate as a decimal"},
        {"curve.csv", "tenor,yield\n0D,0.03\n",
         "curve.csv: line 1: no column rate (the header "
         "has tenor, yield)"},
        {"curve.csv", "tenor,rate\n0D,0.03\n5Y,0.03\n1Y,0.03\n",
         "curve.csv: line 4: tenor 1Y falls on 2026-03-17, before 5Y"},
        {"curve.csv", "tenor,rate\n0D,0.03\n1Q,0.03\n",
         "curve.csv: line 3, column 1 (tenor): '1Q' is not a tenor"},
        {"curve.csv", "tenor,rate\n0D,0.03\n1Y,0.03\n",
         "node 5Y (2030-03-18) lies past the end of"},
        {"bonds.csv", "name,notional,coupon,maturity,frequency\nx,100,3,2030-03-17,monthly\n",
         "bonds.csv: line 2, column 5 (frequency): frequency 'monthly' is not annual, "
         "semiannual, quarterly or zero"},
        {"bonds.csv", "name,notional,coupon,maturity,frequency\nx,100,3,2030-02-30,annual\n",
         "bonds.csv: line 2, column 4 (maturity): \"2030-02-30\" is not a date"},
        {"bonds.csv",
         "name,notional,coupon,maturity,frequency,currency\nx,100,3,2030-03-17,annual,USD\n",
         "bonds.csv: line 2: bond x is in USD but"},
        {"curve.csv", "tenor,rate,currency\n0D,0.03,EUR\n10Y,0.03,USD\n",
         "curve.csv: line 3, column 3 (currency): USD, but the rows above are in EUR"},
        {"bonds.csv",
         "name,notional,coupon,maturity,frequency\nx,100,3,2030-03-17,annual\n"
         "x,100,3,2029-03-17,annual\n",
         "bonds.csv: line 3: bond x is named already at"},
        {"history.csv",
         "date,1Y,5Y\n2025-03-13,0.03,0.03\n2025-03-12,0.03,0.03\n"
         "2025-03-14,0.03,0.03\n",
         "history.csv: line 3: 2025-03-12 is not after 2025-03-13"},
        {"history.csv", "date,1Y,5Y\n2025-03-12,0.03,0.03\n2025-03-13,0.03,\n",
         "history.csv: line 3, column 3 (5Y): empty cell"},
        {"history.csv", "date,1Y\n2025-03-12,0.03\n2025-03-13,0.03\n2025-03-14,0.03\n",
         "history.csv: no column for node 5Y (it has 1Y)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + ":\n" + c.text);
        // A fresh folder for each case, so that no file of an earlier one can be read by mistake.
        Scratch scratch;
        Book book;
        // Replaces the default text or, for a name the book doesn't have, adds a file.
        book.files[c.file] = c.text;
        const Outcome run = quorvexVar(ratesArgs(scratch, book));
        // Bad data ends with status 1, while a bad command line ends with 2; scripts can tell the
        // two apart.
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

// Wrong options give status 2 and a message that starts with the subcommand's name. The checks
// after the loop cover options that are well formed but clash with a file or with each other.
TEST(Rates, RefusesBadOptionsAsUsageErrorsAndNeverWritesOverAnInput) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // The arguments are added to a complete, valid command. That is why --covariance alone is an
    // error here: the default book already brings --history. 2025 is no leap year, so its 29
    // February doesn't exist, and "1Y,,5Y" has an empty tenor in the middle.
    const std::vector<Case> cases{
        {{"--shift", "0"}, "--shift needs a finite number other than 0, not 0"},
        {{"--confidence", "0.99"}, "--confidence 0.99 looks like a fraction: give 99"},
        {{"--buckets", "linear"}, "--buckets must be fixed or flat, not 'linear'"},
        {{"--ewma", "1.5"}, "--ewma needs a decay between 0 and 1, not 1.5"},
        {{"--covariance", "cov.csv"}, "give --history or --covariance, not both"},
        {{"--horizon", "-1"}, "--horizon needs a positive number"},
        {{"--as-of", "2025-02-29"}, "--as-of: \"2025-02-29\" is not a date YYYY-MM-DD"},
        {{"--nodes", "1Y,,5Y"}, "--nodes: '' is not a tenor"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Scratch scratch;
        const Outcome run = quorvexVar(ratesArgs(scratch, Book(), c.args));
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find("quorvex-var rates: " + c.message), std::string::npos) << run.err;
    }

    Scratch scratch;
    // The output is aimed at the curve the same run reads. Besides the refusal, the text is
    // compared with the original afterwards, since opening the file for writing would already have
    // emptied it.
    const std::string input = (scratch / "curve.csv").string();
    const Outcome over = quorvexVar(ratesArgs(scratch, Book(), {"--json", input}));
    EXPECT_EQ(over.status, 2);
    EXPECT_NE(over.err.find("'" + input + "' is an input file"), std::string::npos) << over.err;
    EXPECT_EQ(readFile(input), curve);

    const Outcome dollars = quorvexVar(ratesArgs(scratch, Book(), {"--currency", "USD"}));
    // Status 1, not 2: the option is valid, but it disagrees with the currency of the book.
    EXPECT_EQ(dollars.status, 1);
    EXPECT_NE(dollars.err.find("the VaR is asked in USD but"), std::string::npos) << dollars.err;

    Book withoutHistory;
    // Without the entry ratesArgs leaves out --history as well, so the command names no source for
    // the covariance at all.
    withoutHistory.files.erase("history.csv");
    const Outcome none = quorvexVar(ratesArgs(scratch, withoutHistory));
    EXPECT_EQ(none.status, 2);
    EXPECT_NE(none.err.find("give --history (node rates by date) or --covariance"),
              std::string::npos);
}

// Runs twice with the same option and path; only the text of cov.csv changes between the runs, as
// ratesArgs writes the book again each time.
TEST(Rates, TakesAGivenCovarianceCheckedForEachNodePair) {
    Scratch scratch;
    Book book;
    book.files.erase("history.csv");
    // The variances are 1e-6 each and the covariance is 2e-6, so the correlation is 2e-6 /
    // sqrt(1e-6 * 1e-6) = 2, which no pair of rates can have.
    book.files["cov.csv"] = "node,1Y,5Y\n"
                            "1Y,1e-6,2e-6\n"
                            "5Y,2e-6,1e-6\n";
    const std::vector<std::string> covariance{"--covariance", (scratch / "cov.csv").string()};
    const Outcome bad = quorvexVar(ratesArgs(scratch, book, covariance));
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("cov.csv: not positive semi-definite: nodes 1Y and 5Y have a "
                           "correlation of 2"),
              std::string::npos)
        << bad.err;

    // A node that never moves has a row of zeros. That is still positive semi-definite and must be
    // accepted, although its correlation would be 0 / 0.
    book.files["cov.csv"] = "node,1Y,5Y\n"
                            "1Y,4e-6,0\n"
                            "5Y,0,0\n";
    const std::string json = (scratch / "rates.json").string();
    std::vector<std::string> args = covariance;
    // A horizon of 4 makes the scaling visible: the variance grows fourfold and the VaR twofold.
    args.insert(args.end(), {"--horizon", "4", "--json", json});
    const Outcome good = quorvexVar(ratesArgs(scratch, book, args));
    ASSERT_EQ(good.status, 0) << good.err;
    const nlohmann::json f = nlohmann::json::parse(readFile(json));
    // only the 1Y node moves: VaR = z * |s_1Y| * sqrt(4 * 4e-6)
    const double s = f["nodes"][0]["sensitivity"].get<double>();
    // The first factor is the 99 % quantile of the standard normal. The root of 16e-6 is 0.004, so
    // the VaR is about 0.0093 times the sensitivity. The absolute value is needed because the
    // sensitivity may be negative while a VaR is not.
    const double expected = 2.3263478740408408 * std::fabs(s) * std::sqrt(16e-6);
    EXPECT_NEAR(f["var"].get<double>(), expected, 1e-9 * expected);
    EXPECT_EQ(f["parameters"]["covariance"]["method"], "given");
}
