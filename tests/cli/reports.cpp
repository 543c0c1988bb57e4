// The report pages as the tool writes them: what they show against the
// JSON figures of the same run, what they say when a figure is missing,
// and the batch's pages with their index.

#include "tool.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <regex>
#include <sstream>
#include <tuple>

using namespace quorvex::test;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

    //! an amount as the page should show it: 1,234.57, never -0.00
    std::string grouped(double value) {
        // The value must be finite: "nan" and "inf" have no decimal point, so the strchr calls
        // below would have nothing to find. ModelsSideBySideAreEachModelsOwnRun checks std::isnan
        // before it calls this.
        char digits[64];
        std::snprintf(digits, sizeof digits, "%.2f", std::abs(value));
        std::string whole(digits, std::strchr(digits, '.'));
        // Commas go in from right to left, so an insertion does not shift the places still to
        // come. For 1234567.00 the whole part has 7 digits: k = 4 gives 1234,567 and k = 1 gives
        // 1,234,567. With three digits or fewer k starts at 0 or below and nothing is inserted.
        for (int k = static_cast<int>(whole.size()) - 3; k > 0; k -= 3)
            whole.insert(static_cast<std::size_t>(k), ",");
        // The sign is decided on the rounded digits, not on the value: -0.004 prints as 0.00 and
        // loses its minus, while -0.006 prints as 0.01 and keeps it.
        const bool zero = std::string(digits).find_first_not_of("0.") == std::string::npos;
        return (value < 0 && !zero ? "-" : "") + whole + std::strchr(digits, '.');
    }

    //! a number as the index sorts by it: every digit of the double
    std::string key(double value) {
        // Seventeen significant digits are enough to tell any two doubles apart, so 0.1 becomes
        // 0.10000000000000001. The tests compare this text with the index's data-v attributes
        // character by character, so both sides need the same format.
        char digits[64];
        std::snprintf(digits, sizeof digits, "%.17g", value);
        return digits;
    }

    // The matches hold iterators into the text, not copies of it, so the text must outlive the
    // result; callers pass named strings, not temporaries. In each match index 0 is the whole hit
    // and the capture groups count from 1.
    std::vector<std::smatch> all(const std::string& text, const std::regex& re) {
        return {std::sregex_iterator(text.begin(), text.end(), re), std::sregex_iterator()};
    }

    //! a generated book of the given size
    fs::path book(const Scratch& scratch, int positions, int observations) {
        // The file name carries the number of positions alone, so two books of the same size in
        // one scratch directory would share a file, even with different numbers of observations.
        const fs::path doc = scratch / ("book" + std::to_string(positions) + ".xml");
        const Outcome made =
            runProgram(QUORVEX_PYTHON, {QUORVEX_GENERATOR, std::to_string(positions),
                                        std::to_string(observations), doc.string()});
        // An EXPECT rather than an ASSERT, because googletest's ASSERT macros return without a
        // value and cannot stand in a function that returns one. The path is returned even when
        // the generator failed, and its error text is in the test's output.
        EXPECT_EQ(made.status, 0) << made.err;
        return doc;
    }

    // What one run of the tool wrote, read into memory: the parsed JSON and the HTML text. The
    // tests take their expected figures from the first and look for them in the second.
    struct Pages {
        json figures;
        std::string html;
    };

    // Runs the tool on one document with the caller's options first and the document last. The
    // output names are fixed, so a second call in the same scratch directory replaces r.json and
    // r.html; pages returned earlier stay usable because they hold the contents, not the paths.
    Pages runWith(const Scratch& scratch, const fs::path& doc, std::vector<std::string> options) {
        for (const std::string& a :
             {std::string("-q"), std::string("--output"), (scratch / "VaR.txt").string(),
              std::string("--json"), (scratch / "r.json").string(), std::string("--report"),
              (scratch / "r.html").string(), doc.string()})
            options.push_back(a);
        // The run must exit with 0 here. Tests of failing runs call quorvexVar themselves and
        // check the status they expect.
        const Outcome run = quorvexVar(options);
        EXPECT_EQ(run.status, 0) << run.err;
        return {json::parse(readFile(scratch / "r.json")), readFile(scratch / "r.html")};
    }

}

// Sixty positions are more than the table lists one by one, so the test covers both the 25 single
// rows and the row that gathers the other 35.
TEST(Report, ContributionsAreSortedAndAddUpAsTheJsonOfTheSameRun) {
    Scratch scratch;
    const fs::path doc = book(scratch, 60, 40);
    for (const char* model : {"parametric", "historical"}) {
        const Pages r = runWith(scratch, doc, {"--model", model});
        const json& positions = r.figures["standard"]["positions"];
        // The expected order is built as indices into the JSON array, which itself stays as it is.
        // Sorting by absolute value puts a large negative contribution, one that lowers the VaR,
        // among the large positive ones, and the stable sort leaves equal sizes in the JSON's
        // order.
        std::vector<std::size_t> order(positions.size());
        std::iota(order.begin(), order.end(), std::size_t(0));
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return std::abs(positions[a]["componentVaR"].get<double>()) >
                   std::abs(positions[b]["componentVaR"].get<double>());
        });
        // Group 1 is the rank, group 2 the product name and group 3 the component VaR; the four
        // numeric cells between name and component are matched but not captured. A column added or
        // moved in the page's table needs a change here.
        const auto rows =
            all(r.html, std::regex("<tr class=\"position\"><td class=\"n\">(\\d+)</td>"
                                   "<td>([^<]*)</td>(?:<td class=\"n\">[^<]*</td>){4}"
                                   "<td class=\"n\">([^<]*)</td>"));
        // This has to stop the test on a mismatch, because the loop below indexes rows[0] to
        // rows[24] without another check.
        ASSERT_EQ(rows.size(), 25u) << model;
        double rest = 0.0, total = 0.0;
        for (std::size_t k = 0; k < order.size(); ++k) {
            const json& p = positions[order[k]];
            const double component = p["componentVaR"].get<double>();
            total += component;
            // From the 26th position on there is no row of its own to compare; its component goes
            // into the sum that the row of the others must show.
            if (k >= 25) {
                rest += component;
                continue;
            }
            EXPECT_EQ(rows[k][2].str(), p["productName"].get<std::string>()) << model << k;
            EXPECT_EQ(rows[k][3].str(), grouped(component)) << model << k;
        }
        const double var = r.figures["standard"]["var"].get<double>();
        // Component VaRs add up to the portfolio's VaR, so the JSON is checked against itself
        // before the page's total is. The tolerance is relative, one millionth of the VaR, to
        // allow for rounding in a sum of 60 terms.
        EXPECT_NEAR(total, var, 1e-6 * std::abs(var)) << model;
        const std::string other = "<tr class=\"other\"><td colspan=\"2\">other 35 positions</td>";
        const auto at = r.html.find(other);
        ASSERT_NE(at, std::string::npos) << model;
        EXPECT_NE(r.html.find("<td class=\"n\">" + grouped(rest) + "</td>", at), std::string::npos)
            << model;
        const auto totals = r.html.find("<tr class=\"totals\"><td colspan=\"2\">Total</td>");
        ASSERT_NE(totals, std::string::npos) << model;
        // The row is cut out up to its closing tag, so the VaR and the 100.00 % must stand in the
        // totals row itself and not somewhere later on the page.
        const std::string row = r.html.substr(totals, r.html.find("</tr>", totals) - totals);
        EXPECT_NE(row.find("<td class=\"n\">" + grouped(var) + "</td><td class=\"n\">100.00 %"),
                  std::string::npos)
            << row;
        // the chosen model's row of the comparison
        const auto chosen = r.html.find("<tr class=\"chosen\">");
        ASSERT_NE(chosen, std::string::npos) << model;
        // Compares two offsets: where the VaR and ES cells first occur after the chosen row
        // begins, and where that row's label cell ends. They are equal only if the figures follow
        // the label directly. The length of the option's value serves as the length of the label,
        // which holds for the two models used here.
        EXPECT_EQ(r.html.find("<td class=\"n\">" + grouped(var) + "</td><td class=\"n\">" +
                                  grouped(r.figures["standard"]["expectedShortfall"].get<double>()) +
                                  "</td>",
                              chosen),
                  r.html.find("</span>", chosen) + std::strlen("</span>") +
                      std::strlen(model) + std::strlen(" (chosen)</td>"))
            << model;
    }
}

TEST(Report, ShowsTheBacktestAndTheResultDocumentsFiguresOfTheRun) {
    Scratch scratch;
    // 321 observations give 320 returns, and a window of 60 leaves 320 - 60 = 260 days to test. A
    // shorter history could fall below 250 and leave no zone to look for.
    const Pages r =
        // 260 tests: the zones are set for 250 and more
        runWith(scratch, book(scratch, 30, 321), {"--model", "historical", "--backtest", "60"});
    const json& b = r.figures["backtest"];
    // Stops here when the run gave no backtest, since the lookups below need an object.
    ASSERT_TRUE(b.is_object());
    EXPECT_NE(r.html.find("<td>Exceptions</td><td class=\"n\">" +
                          std::to_string(b["exceptions"].get<int>()) + "</td>"),
              std::string::npos);
    EXPECT_NE(r.html.find(">" + b["zone"].get<std::string>() + "</span>"), std::string::npos);
    EXPECT_NE(r.html.find("<svg class=\"chart\" id=\"backtest\""), std::string::npos);
    // Christoffersen's tests beside Kupiec's, as the JSON has them
    const json& c = b["christoffersen"];
    // Each pair holds the words on the page and the key in the JSON, which differ for the
    // conditional coverage.
    for (const auto& [name, key] :
         {std::pair{"independence", "independence"},
          std::pair{"conditional coverage", "conditionalCoverage"}}) {
        char text[64];
        // P-values have four decimals on the page, so grouped(), which rounds to two, does not
        // serve here.
        std::snprintf(text, sizeof text, "%.4f", c[key]["pValue"].get<double>());
        EXPECT_NE(r.html.find(std::string("<td>Christoffersen ") + name +
                              " p-value</td><td class=\"n\">" + text),
                  std::string::npos)
            << name;
    }
    EXPECT_NE(r.html.find("historical scenarios"), std::string::npos);
    // the result document's figures last, folded, in the page's number format
    const auto legacy = r.html.find("<details id=\"legacy\"><summary>The result document's figures");
    ASSERT_NE(legacy, std::string::npos);
    // Offsets in the HTML stand for the order on the page: the folded figures must come after the
    // backtest.
    EXPECT_GT(legacy, r.html.find("id=\"backtest\""));
    const json& summary = r.figures["summary"];
    // These figures are expected without their sign, hence the std::abs below, and the percentage
    // alone carries a unit. The search starts at the folded section, so the same amount higher up
    // on the page does not count.
    for (const auto& [tag, key, unit] :
         {std::tuple{"PortfolioValue", "portfolioValue", ""},
          std::tuple{"UndiversifiedVaR", "undiversifiedVaR", ""},
          std::tuple{"ExpectedShortfallPercent", "expectedShortfallPercent", " %"}})
        EXPECT_NE(r.html.find("<td>" + std::string(tag) + "</td><td class=\"n\">" +
                                  grouped(std::abs(summary[key].get<double>())) + unit + "</td>",
                              legacy),
                  std::string::npos)
            << tag;
    // Looks for a number in exponent form, such as 1.5e+06, anywhere on the page; one would mean
    // that a figure went round the page's number format.
    EXPECT_FALSE(std::regex_search(r.html, std::regex("[0-9]e[+-][0-9]")));
}

TEST(Report, IsSelfContainedAndEscapesNames) {
    Scratch scratch;
    // The name is escaped for XML in the document, so the parser hands the tool the plain text
    // <b>1</b> & 'R'. The page then has to escape it again for HTML, the apostrophes included.
    writeFile(scratch / "names.xml",
              std::regex_replace(exampleDocument(), std::regex("ProductName=\"ALPHA\""),
                                 "ProductName=\"&lt;b&gt;1&lt;/b&gt; &amp; 'R'\""));
    const Pages r = runWith(scratch, scratch / "names.xml", {});
    // Each of these would let the page load or run something from outside its own text. They are
    // searched for as plain text, so a product name or caption containing one would fail the test
    // too.
    for (const char* outside : {"<script", "http:", "https:", "src=", "href=", "url(", "@import"})
        EXPECT_EQ(r.html.find(outside), std::string::npos) << outside;
    EXPECT_NE(r.html.find("default-src 'none'"), std::string::npos);
    // The unescaped tag must not appear anywhere, in the tables or in the labels of the charts;
    // the check after the next one finds the escaped form.
    EXPECT_EQ(r.html.find("<b>"), std::string::npos);
    EXPECT_NE(r.html.find("&lt;b&gt;1&lt;/b&gt; &amp; &#39;R&#39;"), std::string::npos);
    for (const char* chart : {"bars", "incremental", "distribution", "heatmap"})
        EXPECT_NE(r.html.find(std::string("<svg class=\"chart\" id=\"") + chart + "\""),
                  std::string::npos)
            << chart;
    EXPECT_EQ(r.html.find("-0.00"), std::string::npos);
}

TEST(Report, HeaderGivesTheHoldingPeriodInIntervals) {
    Scratch scratch;
    // The example document already has a period of 10, so the second pass leaves it as it was and
    // the first one changes it to 1. Between them they cover the singular and the plural of the
    // unit.
    for (const char* period : {"1", "10"}) {
        writeFile(scratch / "period.xml",
                  std::regex_replace(exampleDocument(), std::regex("<VaRHoldingPeriod>10<"),
                                     std::string("<VaRHoldingPeriod>") + period + "<"));
        const Pages r = runWith(scratch, scratch / "period.xml", {});
        // The period is a const char*, so the text is compared with strcmp; == would compare
        // addresses.
        const std::string unit = std::strcmp(period, "1") == 0 ? "interval" : "intervals";
        EXPECT_NE(r.html.find(std::string("<dt>Holding period</dt><dd>") + period +
                              " observation " + unit + "</dd>"),
                  std::string::npos)
            << period;
    }
}

TEST(Report, NamesWhatCannotBeDrawnAndKeepsTheRunsStatus) {
    Scratch scratch;
    writeFile(
        scratch / "flat.xml",
        std::regex_replace(exampleDocument(), std::regex("Close=\"[^\"]*\""), "Close=\"100\""));
    // With every close at 100 all returns are zero and the P&L has no variance to fit a normal to.
    // That is no failure of the run: runWith still expects status 0, and the page says what it
    // leaves out.
    const Pages flat = runWith(scratch, scratch / "flat.xml", {});
    EXPECT_NE(flat.html.find("The fitted normal: not available (the P&amp;L has no variance"),
              std::string::npos);

    // a window the history cannot hold fails the run, as it does with --json
    writeFile(scratch / "r.html", "earlier");
    // The example holds 4 returns, far fewer than a window of 50 needs, so the backtest cannot be
    // made.
    const Outcome run = quorvexVar({"-q", "--output", (scratch / "VaR.txt").string(), "--report",
                                    (scratch / "r.html").string(), "--backtest", "50",
                                    QUORVEX_EXAMPLE_DIR "/portfolio.xml"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("the backtest window must hold"), std::string::npos) << run.err;
    // The text written before the run serves as a marker: a failing run must leave an earlier
    // report as it was, neither emptied nor half written.
    EXPECT_EQ(readFile(scratch / "r.html"), "earlier");
}

TEST(Report, BatchWritesAPagePerDocumentAndAnIndexWithTheFailures) {
    Scratch scratch;
    fs::create_directories(scratch / "in");
    writeFile(scratch / "in/good.xml", exampleDocument());
    writeFile(scratch / "in/broken.xml", "<VaRDocument><Portfolio>");
    // The second document breaks off after two opening tags. The batch has to go on past it: the
    // good document gets its page and its row, the broken one a row without a page, and the exit
    // status is 1 for the whole batch.
    const Outcome run = quorvexVar(
        {"--output-dir", (scratch / "out").string(), "--report-dir", (scratch / "pages").string(),
         (scratch / "in/good.xml").string(), (scratch / "in/broken.xml").string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(fs::exists(scratch / "pages/good.html"));
    EXPECT_FALSE(fs::exists(scratch / "pages/broken.html"));
    const std::string index = readFile(scratch / "pages/index.html");
    // the portfolio's name, its path, and the figures of the run
    const std::regex computed(
        "<tr class=\"computed\"><td class=\"book\" data-v=\"Example book\"><span[^>]*>Example "
        "book</span><span class=\"path\"[^>]*>good.xml</span></td>"
        "<td data-v=\"computed\">computed</td><td class=\"n\" data-v=\"1000\">1,000.00</td>"
        "<td class=\"n\" data-v=\"2\">2</td><td data-v=\"parametric\">parametric</td>"
        "<td class=\"n\" data-v=\"42.33[0-9]*\">42.34</td>"
        "<td class=\"n\" data-v=\"48.50[0-9]*\">48.50</td><td data-v=\"\"></td>"
        "<td class=\"page\" data-v=\"good.html\"><a href=\"good.html\"[^>]*>good.html</a></td>"
        "</tr>");
    // The pattern ties each shown figure to its sort value. The raw VaR begins with 42.33 and is
    // shown rounded as 42.34, so sorting works on the unrounded number. The empty data-v before
    // the page's cell is the zone, as this run has no backtest.
    EXPECT_TRUE(std::regex_search(index, computed)) << index;
    // The broken document yields no portfolio name, so its row goes by the file name without the
    // extension. The searches for its status and its error start at this offset, which keeps the
    // row of the good document out of them.
    const auto failed = index.find("<tr class=\"failed\"><td class=\"book\" data-v=\"broken\">");
    ASSERT_NE(failed, std::string::npos) << index;
    EXPECT_NE(index.find("<td data-v=\"failed\">failed</td>", failed), std::string::npos);
    EXPECT_NE(index.find("<th class=\"n\" data-key=\"var\">VaR (USD)</th>"), std::string::npos);
    EXPECT_NE(index.find("cannot load", failed), std::string::npos);
    EXPECT_NE(index.find("2 documents: 1 computed, 1 failed"), std::string::npos);
}

TEST(Report, BatchIndexShowsTheFiguresOfEachDocumentsJson) {
    Scratch scratch;
    // The sizes differ so that book() writes two files, book12.xml and book30.xml, and the batch
    // two pages.
    const fs::path a = book(scratch, 12, 60), b = book(scratch, 30, 80);
    const Outcome run =
        quorvexVar({"--output-dir", (scratch / "out").string(), "--json-dir",
                    (scratch / "json").string(), "--report-dir", (scratch / "pages").string(),
                    "--model", "historical", a.string(), b.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string index = readFile(scratch / "pages/index.html");
    EXPECT_NE(index.find("under the historical model"), std::string::npos);
    for (const fs::path& doc : {a, b}) {
        // The batch names its JSON and its page after the document's stem, which is how the three
        // outputs of one document are matched here.
        const std::string name = doc.stem().string();
        const json figures = json::parse(readFile(scratch / "json" / (name + ".json")));
        // One unbroken string from the model's cell to the link, so a figure from the other
        // document's row cannot satisfy it. Each amount appears twice: in full as the sort value
        // and grouped to two decimals as the text.
        const std::string row =
            "<td data-v=\"historical\">historical</td><td class=\"n\" data-v=\"" +
            key(figures["standard"]["var"].get<double>()) + "\">" +
            grouped(figures["standard"]["var"].get<double>()) + "</td><td class=\"n\" data-v=\"" +
            key(figures["standard"]["expectedShortfall"].get<double>()) + "\">" +
            grouped(figures["standard"]["expectedShortfall"].get<double>()) +
            "</td><td data-v=\"\"></td><td class=\"page\" data-v=\"" + name +
            ".html\"><a href=\"" + name + ".html\"";
        EXPECT_NE(index.find(row), std::string::npos) << row << "\n" << index;
        EXPECT_NE(readFile(scratch / "pages" / (name + ".html")).find("historical simulation"),
                  std::string::npos);
    }
}

TEST(Report, BatchPagesNeitherOverwriteDocumentsNorTheIndex) {
    Scratch scratch;
    writeFile(scratch / "index.xml", exampleDocument());
    // The page of index.xml would be index.html, the very name of the batch's index. This is
    // refused as a usage error, status 2, unlike a document that fails while the batch runs, which
    // gives 1.
    const Outcome clash =
        quorvexVar({"--output-dir", (scratch / "out").string(), "--report-dir",
                    (scratch / "pages").string(), (scratch / "index.xml").string()});
    EXPECT_EQ(clash.status, 2);
    EXPECT_NE(clash.err.find("would overwrite the batch index"), std::string::npos) << clash.err;
    const Outcome single = quorvexVar(
        {"--report-dir", (scratch / "pages").string(), (scratch / "index.xml").string()});
    EXPECT_EQ(single.status, 2);
    EXPECT_NE(single.err.find("--report-dir is for batches: give --output-dir too"),
              std::string::npos);
    // Checked after both refused runs: neither may have created the directory, so the arguments
    // have to be judged before anything is written there.
    EXPECT_FALSE(fs::exists(scratch / "pages"));
}

namespace {

    //! a CSV book of three positions over 30 dates, one of them short; its file names
    std::pair<fs::path, fs::path> csvBook(const Scratch& scratch) {
        // Sines and cosines of different frequencies make prices that move differently for each
        // product yet are the same on every run. Day t is dated t + 1, padded to two digits: t = 8
        // gives 2024-03-09 and t = 9 gives 2024-03-10.
        std::string prices = "Date,ALPHA,BETA,GAMMA\n";
        for (int t = 0; t < 30; ++t)
            prices += "2024-03-" + std::string(t + 1 < 10 ? "0" : "") + std::to_string(t + 1) +
                      "," + std::to_string(100.0 + 3.0 * std::sin(0.9 * t) + 0.1 * t) + "," +
                      std::to_string(50.0 + 2.0 * std::cos(1.7 * t)) + "," +
                      std::to_string(20.0 + std::sin(2.3 * t + 1.0)) + "\n";
        writeFile(scratch / "prices.csv", prices);
        // Quantity times price gives the values 600, -160 and 500, together 940.
        // WorstDaysAreAnIndependentSortOfTheBooksProfitAndLoss has these numbers written out, so a
        // change here needs one there.
        writeFile(scratch / "positions.csv", "product,quantity,price,currency\n"
                                             "ALPHA,100,6,USD\nBETA,-40,4,USD\nGAMMA,250,2,USD\n");
        return {scratch / "prices.csv", scratch / "positions.csv"};
    }

    // Returns the arguments without running the tool, so a test can keep the Outcome. It asks for
    // no report or JSON by itself; the caller names those files in its options.
    std::vector<std::string> csvRun(const Scratch& scratch, std::vector<std::string> options) {
        const auto [prices, positions] = csvBook(scratch);
        for (const std::string& a : {std::string("-q"), std::string("--output"),
                                     (scratch / "VaR.txt").string(), std::string("--prices"),
                                     prices.string(), std::string("--positions"),
                                     positions.string()})
            options.push_back(a);
        return options;
    }

    //! the text of the page between a heading and the end of its section
    std::string section(const std::string& html, const std::string& heading) {
        // A missing heading gives an empty string, in which the row patterns find nothing, so the
        // caller's check on the number of rows fails instead of this function.
        const auto from = html.find("<h2>" + heading + "</h2>");
        if (from == std::string::npos)
            return std::string();
        return html.substr(from, html.find("</section>", from) - from);
    }

}

TEST(Report, HeaderNamesTheBookItsDatesFilesAndVersion) {
    Scratch scratch;
    // a document: its portfolio's name and the dates of its prices, as the JSON gives them
    const Pages doc = runWith(scratch, QUORVEX_EXAMPLE_DIR "/portfolio.xml", {});
    EXPECT_NE(doc.html.find("<h1>Value-at-Risk report: Example book</h1>"), std::string::npos);
    // The same date is expected twice: as the report's date and as the end of the data range.
    const std::string asOf = doc.figures["asOf"].get<std::string>();
    const std::string first = doc.figures["dataRange"]["first"].get<std::string>();
    EXPECT_NE(doc.html.find("<dt>As of</dt><dd>" + asOf + "</dd><dt>Data</dt><dd>" + first +
                            " to " + asOf + ", 4 returns</dd>"),
              std::string::npos)
        << doc.html.substr(0, 2000);
    EXPECT_NE(doc.html.find("<dt>Document</dt><dd>" QUORVEX_EXAMPLE_DIR "/portfolio.xml</dd>"),
              std::string::npos);
    // The time changes from run to run, so only its shape is checked: 20 and eight more characters
    // for a date such as 2024-03-30, then eight for the time.
    EXPECT_TRUE(std::regex_search(doc.html,
                                  std::regex("<dt>Generated</dt><dd>20[0-9-]{8} [0-9:]{8} UTC by "
                                             "Quorvex " QUORVEX_TOOL_VERSION "</dd>")));

    // CSV input: the name given, escaped, both files, and the backtest in the model's line
    const Outcome run = quorvexVar(csvRun(
        scratch, {"--report", (scratch / "csv.html").string(), "--json",
                  (scratch / "csv.json").string(), "--name", "Rates & <FX> desk", "--backtest",
                  "10"}));
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string html = readFile(scratch / "csv.html");
    const json figures = json::parse(readFile(scratch / "csv.json"));
    EXPECT_NE(html.find("<h1>Value-at-Risk report: Rates &amp; &lt;FX&gt; desk</h1>"),
              std::string::npos);
    EXPECT_NE(html.find("<dt>As of</dt><dd>" + figures["asOf"].get<std::string>() + "</dd>"),
              std::string::npos);
    // Fixed values beside the comparison with the JSON, so that page and JSON cannot agree on a
    // wrong date: the 30 dates end on 2024-03-30, and 30 prices make 29 returns.
    EXPECT_EQ(figures["asOf"], "2024-03-30");
    EXPECT_NE(html.find("<dt>Data</dt><dd>2024-03-01 to 2024-03-30, 29 returns</dd>"),
              std::string::npos);
    EXPECT_NE(html.find("<dt>Prices</dt><dd>" + (scratch / "prices.csv").string() +
                        "</dd><dt>Positions</dt><dd>" + (scratch / "positions.csv").string() +
                        "</dd>"),
              std::string::npos);
    EXPECT_NE(html.find("parametric, sample covariance; backtest over windows of 10 returns"),
              std::string::npos);
    // the conventions asked for, beside the model
    const Pages conventions = runWith(scratch, QUORVEX_EXAMPLE_DIR "/portfolio.xml",
                                      {"--model", "historical", "--quantile", "interpolated",
                                       "--returns", "arithmetic"});
    EXPECT_NE(conventions.html.find("<dt>Model</dt><dd>historical simulation, arithmetic "
                                    "returns, interpolated quantile</dd>"),
              std::string::npos);
    // a document's own name gives way to the one asked for
    const Pages renamed = runWith(scratch, QUORVEX_EXAMPLE_DIR "/portfolio.xml",
                                  {"--name", "Committee book"});
    EXPECT_NE(renamed.html.find("<h1>Value-at-Risk report: Committee book</h1>"),
              std::string::npos);
}

TEST(Report, ModelsSideBySideAreEachModelsOwnRun) {
    Scratch scratch;
    // 260 tests: the zones are set for 250 and more
    const fs::path doc = book(scratch, 20, 321);
    const Pages r = runWith(scratch, doc, {"--ewma", "0.94", "--backtest", "60"});
    // Cut down to the one table, so that rows of other tables cannot match.
    std::string table = r.html.substr(r.html.find("<table id=\"models\">"));
    table = table.substr(0, table.find("</table>"));
    // Group 1 is the row's class, group 2 the label, group 3 the five numeric cells as one piece
    // of HTML and group 4 the zone. A row without a zone would not match at all, which is why the
    // backtest needs its 260 tests.
    const auto rows = all(table,
                          std::regex("<tr class=\"(chosen|model)\"><td><span[^>]*></span>"
                                     "([^<]*)</td>((?:<td class=\"n\">[^<]*</td>){5})"
                                     "<td><span class=\"zone-[a-z]+\">([a-z]+)</span></td></tr>"));
    ASSERT_EQ(rows.size(), 4u) << table;
    const double value = r.figures["summary"]["portfolioValue"].get<double>();
    struct Model {
        const char* label;
        const char* key; //!< in the JSON's "models"
        std::vector<std::string> options;
        bool chosen;
    };
    // Listed in the order of the table's rows, as the loop pairs them by index. EWMA is the chosen
    // one because the run above was given --ewma.
    const Model models[] = {{"parametric", "parametric", {}, false},
                            {"EWMA (lambda 0.94)", "ewma", {"--ewma", "0.94"}, true},
                            {"historical", "historical", {"--model", "historical"}, false},
                            {"Cornish-Fisher", "cornish-fisher", {"--model", "cornish-fisher"},
                             false}};
    // every model at once, where the tool can: its JSON's "models" against the same table
    Pages every;
    // If the tool refuses this run, the figures stay null, contains() is false for them and the
    // loop leaves out that comparison. The run is therefore optional and its status is not a
    // failure.
    if (quorvexVar({"-q", "--output", (scratch / "all.txt").string(), "--json",
                    (scratch / "all.json").string(), "--model", "all", "--ewma", "0.94",
                    "--backtest", "60", doc.string()})
            .status == 0)
        every.figures = json::parse(readFile(scratch / "all.json"));
    for (std::size_t k = 0; k < 4; ++k) {
        const Model& m = models[k];
        std::vector<std::string> options = m.options;
        // The window must be the one of the side-by-side run, or exceptions, tests and zone would
        // differ for reasons that have nothing to do with the model.
        options.insert(options.end(), {"--backtest", "60"});
        // the model's own run, its JSON
        const Pages own = runWith(scratch, doc, options);
        const json& standard = own.figures["standard"];
        const json& backtest = own.figures["backtest"];
        EXPECT_EQ(rows[k][2].str(), std::string(m.label) + (m.chosen ? " (chosen)" : ""));
        EXPECT_EQ(rows[k][1].str() == "chosen", m.chosen);
        // A figure the model cannot give is null in the JSON. It is carried as NaN through the
        // next steps and ends as n/a, both as an amount and as a percentage of the portfolio's
        // value.
        const auto number = [](const json& x) {
            return x.is_null() ? std::nan("") : x.get<double>();
        };
        const double var = number(standard["var"]), es = number(standard["expectedShortfall"]);
        const auto shown = [](double x) { return std::isnan(x) ? std::string("n/a") : grouped(x); };
        const auto percent = [&](double x) {
            return std::isnan(x) ? std::string("n/a") : grouped(100.0 * x / value) + " %";
        };
        // Compares the five cells as one string: VaR, ES, both as percentages, then exceptions of
        // tests. A swapped or additional cell fails as surely as a wrong number.
        EXPECT_EQ(rows[k][3].str(), "<td class=\"n\">" + shown(var) + "</td><td class=\"n\">" +
                                        shown(es) + "</td><td class=\"n\">" + percent(var) +
                                        "</td><td class=\"n\">" + percent(es) +
                                        "</td><td class=\"n\">" +
                                        std::to_string(backtest["exceptions"].get<int>()) +
                                        " of " + std::to_string(backtest["tests"].get<int>()) +
                                        "</td>")
            << m.label;
        EXPECT_EQ(rows[k][4].str(), backtest["zone"].get<std::string>()) << m.label;
        // the JSON of every model at once, where the tool has it, gives the same figures
        if (every.figures.contains("models")) {
            const json& same = every.figures["models"][m.key];
            EXPECT_EQ(grouped(same["var"].get<double>()), shown(var)) << m.label;
            EXPECT_EQ(same["expectedShortfall"].is_null() ? std::string("n/a")
                                                          : grouped(same["expectedShortfall"]
                                                                        .get<double>()),
                      shown(es))
                << m.label;
        }
    }
}

TEST(Report, WorstDaysAreAnIndependentSortOfTheBooksProfitAndLoss) {
    Scratch scratch;
    const Outcome run = quorvexVar(csvRun(scratch, {"--report", (scratch / "r.html").string()}));
    ASSERT_EQ(run.status, 0) << run.err;
    // the P&L from the files: value times log return, summed over the positions
    std::vector<std::vector<double>> prices;
    std::vector<std::string> dates;
    std::istringstream lines(readFile(scratch / "prices.csv"));
    std::string line;
    // Reads the header line and drops it; the loop below takes the first cell of each line as the
    // date and the others as prices.
    std::getline(lines, line);
    while (std::getline(lines, line)) {
        std::istringstream cells(line);
        std::string cell;
        std::getline(cells, cell, ',');
        dates.push_back(cell);
        prices.emplace_back();
        while (std::getline(cells, cell, ','))
            prices.back().push_back(std::stod(cell));
    }
    // The values of ALPHA, BETA and GAMMA from csvBook, in the order of the price columns. The
    // short position is negative, so it gains when its price falls.
    const double values[] = {600.0, -160.0, 500.0};
    std::vector<std::pair<double, std::string>> losses;
    // Starts at 1 because a return needs the day before; it is dated by the later of the two days.
    // The sign is turned, so a loss is positive and the worst day has the largest number.
    for (std::size_t t = 1; t < prices.size(); ++t) {
        double pnl = 0.0;
        for (std::size_t i = 0; i < 3; ++i)
            pnl += values[i] * std::log(prices[t][i] / prices[t - 1][i]);
        losses.emplace_back(-pnl, dates[t]);
    }
    // Equal losses are ordered with the later date first. Dates written year first sort correctly
    // as plain text.
    std::sort(losses.begin(), losses.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second > b.second;
    });
    const std::string html = readFile(scratch / "r.html"), worst = section(html, "Worst days");
    const auto rows =
        all(worst,
            std::regex("<tr class=\"day\"><td class=\"n\">([0-9]+)</td><td>([0-9-]+)</td>"
                       "<td class=\"n\">([^<]*)</td><td class=\"n\">([^<]*)</td><td>([^<]*)</td>"));
    ASSERT_EQ(rows.size(), 10u) << worst;
    for (std::size_t k = 0; k < 10; ++k) {
        EXPECT_EQ(rows[k][2].str(), losses[k].second) << k;
        EXPECT_EQ(rows[k][3].str(), grouped(losses[k].first)) << k;
        // 940 is the net value of the book, 600 - 160 + 500, so a loss of 9.40 is shown as 1.00 %.
        EXPECT_EQ(rows[k][4].str(), grouped(100.0 * losses[k].first / 940.0) + " %") << k;
        // the positions named lost, largest first, and at most three
        const std::string losers = rows[k][5].str();
        const auto named = all(losers, std::regex("([A-Z]+) ([0-9.,]+)"));
        // A day on which the whole book loses has at least one losing position, so an empty list
        // would be wrong. The amounts lose their commas below before std::stod reads them, as it
        // would stop at the first one and take 1,234.57 for 1.
        ASSERT_GE(named.size(), 1u) << losers;
        ASSERT_LE(named.size(), 3u) << losers;
        for (std::size_t j = 1; j < named.size(); ++j)
            EXPECT_GE(std::stod(std::regex_replace(named[j - 1][2].str(), std::regex(","), "")),
                      std::stod(std::regex_replace(named[j][2].str(), std::regex(","), "")))
                << losers;
    }
}

TEST(Report, BatchIndexIsValidUtf8WithALatin1NameAndSortable) {
    Scratch scratch;
    // The byte E9 is an e with an acute accent in Latin-1. In UTF-8 it would open a character of
    // three bytes, but a full stop follows, so copying the name unchanged into the index would
    // make the page invalid.
    const fs::path latin1 = scratch / "caf\xe9.xml";
    writeFile(latin1, exampleDocument());
    writeFile(scratch / "other.xml", exampleDocument());
    const Outcome run = quorvexVar({"--output-dir", (scratch / "out").string(), "--report-dir",
                                    (scratch / "pages").string(), "--backtest", "2",
                                    latin1.string(), (scratch / "other.xml").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::exists(scratch / "pages/caf\xe9.html"));
    const std::string index = readFile(scratch / "pages/index.html");
    // every byte part of a UTF-8 character
    for (std::size_t at = 0; at < index.size();) {
        const auto c = static_cast<unsigned char>(index[at]);
        // The first byte gives the length of the character. A length of 0 marks a byte that cannot
        // begin one: 80 to BF continue a character, and C0 and C1 do not occur in UTF-8. The bytes
        // after the first must each have 10 as their top two bits.
        const std::size_t length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
        ASSERT_NE(length, 0u) << "byte " << at;
        for (std::size_t k = 1; k < length; ++k)
            ASSERT_EQ(static_cast<unsigned char>(index[at + k]) & 0xC0, 0x80) << "byte " << at;
        at += length;
    }
    EXPECT_NE(index.find("caf\\xE9.xml"), std::string::npos);
    // The name takes two forms: readers see the odd byte spelled out as \xE9, while the link has
    // it percent-encoded, so that it still leads to the file whose name holds the raw byte.
    EXPECT_NE(index.find("<a href=\"caf%E9.html\" title=\"caf\\xE9.html\">caf\\xE9.html</a>"),
              std::string::npos);
    // the columns, and a script that sorts by them; the rows are there without it
    for (const char* column : {"name", "status", "value", "positions", "model", "var", "es",
                               "zone", "report"})
        EXPECT_NE(index.find(std::string("data-key=\"") + column + "\""), std::string::npos)
            << column;
    // The index may carry a script of its own, unlike a document's report, which
    // IsSelfContainedAndEscapesNames requires to have none. The policy has to allow inline scripts
    // for the sorting to run.
    EXPECT_NE(index.find("<script>"), std::string::npos);
    EXPECT_NE(index.find("script-src 'unsafe-inline'"), std::string::npos);
    EXPECT_EQ(all(index, std::regex("<tr class=\"computed\">")).size(), 2u);
    // two tests each: below the 250 the zones are set for, no zone is shown
    EXPECT_EQ(index.find("<span class=\"zone-"), std::string::npos);
}
