// Input warnings as the tool shows them: on standard error, at most 20,
// none with --quiet, and each an error with --strict.

#include "tool.hpp"

#include <gtest/gtest.h>

#include <regex>

using namespace quorvex::test;
namespace fs = std::filesystem;

namespace {

    // The worked example with every price followed by a stray letter: ten
    // prices read in part, and with an unknown currency a dozen warnings.
    std::string suspicious(const std::string& currency) {
        // Close="100" becomes Close="100x"; the digits stay in front, so the number can still be
        // read from them.
        const std::string prices = std::regex_replace(
            exampleDocument(), std::regex("Close=\"([0-9.]+)\""), "Close=\"$1x\"");
        // Applies to both positions. With "USD" the text does not change, which leaves the ten
        // price warnings alone.
        return std::regex_replace(prices, std::regex("Currency=\"USD\""),
                                  "Currency=\"" + currency + "\"");
    }

    // Counts matches at the start of a line, so the same words further along a line do not count.
    // Empty text has no lines, and a last line without a newline is counted like the others.
    std::size_t linesStartingWith(const std::string& text, const std::string& start) {
        std::size_t count = 0;
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t end = text.find('\n', at);
            if (text.compare(at, start.size(), start) == 0)
                ++count;
            // Moves to the character after the newline, or to the end of the text when there is
            // none, which ends the loop.
            at = end == std::string::npos ? text.size() : end + 1;
        }
        return count;
    }

}

// First a few warnings that are shown in full, then 25 that go over the limit of 20.
TEST(Warnings, ShownOnStandardErrorAtMostTwentyThenCounted) {
    Scratch scratch;
    const std::string document = (scratch / "doc.xml").string();
    // The count for SEK is 10 for the prices, 2 for the positions' currencies and 1 for the sum of
    // mixed currencies, 13 together.
    struct Case {
        std::string currency;
        std::size_t shown;
        std::string last;
    };
    // ten prices read in part, and per position a currency outside the catalogue,
    // whose franc amounts the book then sums unconverted in USD
    const Case cases[] = {
        {"USD", 10, ""},
        {"SEK", 13, ""},
    };
    for (const Case& c : cases) {
        writeFile(document, suspicious(c.currency));
        const Outcome run = quorvexVar({"--output", (scratch / "VaR.txt").string(), document});
        EXPECT_EQ(run.status, 0) << run.err;
        // The prefix includes the document's path, so each warning must name the document it comes
        // from.
        EXPECT_EQ(linesStartingWith(run.err, "quorvex-var: warning: " + document + ": section "),
                  c.shown)
            << run.err;
        EXPECT_EQ(run.out.find("warning"), std::string::npos) << "warnings stay off the trace";
        // "100x" is read as 100, and no amount is converted between currencies
        EXPECT_EQ(readFile(scratch / "VaR.txt"), expectedResult());
    }

    // twenty-five positions with a stray letter in the quantity
    std::string positions, prices;
    // Each position has the quantity "10q" and thus causes one warning, with three clean prices to
    // follow it. 25 is five more than are shown.
    for (int i = 0; i < 25; ++i) {
        positions += "<Position Book=\"B\" Trader=\"T\" ProductName=\"P" + std::to_string(i) +
                     "\" UnitPrice=\"1\" Quantity=\"10q\" Currency=\"USD\" TradeDate=\"d\" "
                     "ValueDate=\"d\" Delta=\"1\" Duration=\"0\" Comment=\"c\"/>";
        // The price rows are added position by position, three each, to match the 3 days of the
        // document built below.
        for (const char* close : {"100", "102", "101"})
            prices += std::string("<Price Position=\"p\" Date=\"d\" Close=\"") + close + "\"/>";
    }
    writeFile(document,
              "<Doc><GetVarParam><VaRHoldingPeriod>1</VaRHoldingPeriod><VaRConfidenceLevel>99"
              "</VaRConfidenceLevel><ReportingCurrency>USD</ReportingCurrency></GetVarParam>"
              "<Portfolio><Name>B</Name><Positions>" +
                  positions + "</Positions></Portfolio><VarDataPeriod><Days>3</Days><Prices>" +
                  prices + "</Prices></VarDataPeriod></Doc>");
    const Outcome run = quorvexVar({"-o", (scratch / "VaR.txt").string(), document});
    EXPECT_EQ(run.status, 0) << run.err;
    // The line with the count does not begin with "quorvex-var: warning: ", so it is not among the
    // 20.
    EXPECT_EQ(linesStartingWith(run.err, "quorvex-var: warning: "), 20u) << run.err;
    // Cuts out the last message up to the end of the text. The count, 25 - 20 = 5, must therefore
    // come after the warnings and be the final line.
    EXPECT_EQ(run.err.substr(run.err.rfind("quorvex-var: ", run.err.size() - 2)),
              "quorvex-var: 5 more warnings not shown\n");
}

// The same document with 13 warnings runs under -q, then under --strict with and without -q.
TEST(Warnings, QuietShowsNoneAndStrictMakesTheFirstAnError) {
    Scratch scratch;
    const std::string document = (scratch / "doc.xml").string();
    writeFile(document, suspicious("SEK"));
    writeFile(scratch / "VaR.txt", "earlier");

    // Warnings do not change the exit status, and -q hides them without a closing count.
    const Outcome quiet = quorvexVar({"-q", "-o", (scratch / "VaR.txt").string(), document});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(quiet.out, "");

    // The quiet run succeeded and replaced the file, so the text is put back for the strict runs
    // to leave alone.
    writeFile(scratch / "VaR.txt", "earlier");
    for (const std::vector<std::string>& flags :
         {std::vector<std::string>{"--strict"}, std::vector<std::string>{"--strict", "-q"}}) {
        std::vector<std::string> args = flags;
        args.insert(args.end(), {"-o", (scratch / "VaR.txt").string(), "--json",
                                 (scratch / "r.json").string(), document});
        // -q hides warnings but not errors, so both sets of flags must give the same message.
        const Outcome strict = quorvexVar(args);
        EXPECT_EQ(strict.status, 1);
        // One line and no more: the run stops at the first warning instead of listing all 13.
        EXPECT_EQ(strict.err, "quorvex-var: " + document +
                                  ": section \"Portfolio\": data row 1, cell 5 (currency): "
                                  "currency \"SEK\" is not in the catalogue: read as the Swiss "
                                  "franc (an error with --strict)\n");
        // Neither output is touched: the old result stays and no JSON appears.
        EXPECT_EQ(readFile(scratch / "VaR.txt"), "earlier");
        EXPECT_FALSE(fs::exists(scratch / "r.json"));
    }

    // a clean document passes --strict
    writeFile(document, exampleDocument());
    // --strict alone is no reason to fail; the result is the usual one.
    const Outcome clean =
        quorvexVar({"--strict", "-q", "-o", (scratch / "VaR.txt").string(), document});
    EXPECT_EQ(clean.status, 0) << clean.err;
    EXPECT_EQ(readFile(scratch / "VaR.txt"), expectedResult());
}

// The limit of 20 applies to the batch as a whole, while --strict is applied to each document by
// itself.
TEST(Warnings, BatchShowsTwentyForTheBatchAndStrictFailsTheWarnedDocumentOnly) {
    Scratch scratch;
    const std::string warned = (scratch / "warned.xml").string();
    const std::string clean = (scratch / "clean.xml").string();
    const std::string results = (scratch / "results").string();
    writeFile(warned, suspicious("SEK"));
    writeFile(clean, exampleDocument());
    // -j 2 together with two documents lets their messages meet on standard error.
    const std::vector<std::string> documents{"--output-dir", results, "-j", "2", warned, clean};

    // thirteen warnings from one document, shown with its name and never cut by another line
    const Outcome shown = quorvexVar(documents);
    EXPECT_EQ(shown.status, 0) << shown.err;
    // 13 is below the limit, so all are shown. A warning broken up by other output would not start
    // its line with the full prefix and would be missed by the count.
    EXPECT_EQ(linesStartingWith(shown.err, "quorvex-var: warning: " + warned + ": section "), 13u)
        << shown.err;
    // Warnings do not keep a document of a batch from being written.
    EXPECT_EQ(readFile(fs::path(results) / "warned.txt"), expectedResult());

    // three copies give 39 warnings: twenty shown for the batch, then the count
    std::vector<std::string> copies{"--output-dir", results};
    // Different names are needed because the results are named after the documents and share one
    // folder.
    for (const char* name : {"a.xml", "b.xml", "c.xml"}) {
        writeFile(scratch / name, suspicious("SEK"));
        copies.push_back((scratch / name).string());
    }
    const Outcome capped = quorvexVar(copies);
    EXPECT_EQ(capped.status, 0) << capped.err;
    // The prefix leaves out the document, since the test does not settle which of the three has
    // its warnings shown.
    EXPECT_EQ(linesStartingWith(capped.err, "quorvex-var: warning: "), 20u) << capped.err;
    // 3 * 13 = 39 warnings less the 20 shown leave 19. The line is searched for anywhere, not
    // required to be last.
    EXPECT_NE(capped.err.find("quorvex-var: 19 more warnings not shown\n"), std::string::npos)
        << capped.err;

    // -q also drops the line with the count in a batch.
    const Outcome quiet = quorvexVar({"-q", "--output-dir", results, warned, clean});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");

    // --strict: the warned document fails and replaces nothing; the clean one is written
    fs::remove_all(results);
    // The folder was removed just before because the earlier runs left a warned.txt in it, which
    // would hide whether this run writes one.
    const Outcome strict = quorvexVar({"--strict", "--output-dir", results, warned, clean});
    // One failed document is enough for status 1, even though the other succeeds.
    EXPECT_EQ(strict.status, 1);
    // The path comes twice: the batch puts the document's name before the error, and the error
    // text begins with it as well.
    EXPECT_NE(strict.err.find("quorvex-var: " + warned + ": " + warned +
                              ": section \"Portfolio\": data row 1, cell 5 (currency): currency "
                              "\"SEK\" is not in the catalogue: read as the Swiss franc (an error "
                              "with --strict)\n"),
              std::string::npos)
        << strict.err;
    EXPECT_FALSE(fs::exists(fs::path(results) / "warned.txt"));
    EXPECT_EQ(readFile(fs::path(results) / "clean.txt"), expectedResult());
}
