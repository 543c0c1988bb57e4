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

using namespace quorvex::test;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

    //! an amount as the page should show it: 1,234.57, never -0.00
    std::string grouped(double value) {
        char digits[64];
        std::snprintf(digits, sizeof digits, "%.2f", std::abs(value));
        std::string whole(digits, std::strchr(digits, '.'));
        for (int k = static_cast<int>(whole.size()) - 3; k > 0; k -= 3)
            whole.insert(static_cast<std::size_t>(k), ",");
        const bool zero = std::string(digits).find_first_not_of("0.") == std::string::npos;
        return (value < 0 && !zero ? "-" : "") + whole + std::strchr(digits, '.');
    }

    std::vector<std::smatch> all(const std::string& text, const std::regex& re) {
        return {std::sregex_iterator(text.begin(), text.end(), re), std::sregex_iterator()};
    }

    //! a generated book of the given size
    fs::path book(const Scratch& scratch, int positions, int observations) {
        const fs::path doc = scratch / ("book" + std::to_string(positions) + ".xml");
        const Outcome made =
            runProgram(QUORVEX_PYTHON, {QUORVEX_GENERATOR, std::to_string(positions),
                                        std::to_string(observations), doc.string()});
        EXPECT_EQ(made.status, 0) << made.err;
        return doc;
    }

    struct Pages {
        json figures;
        std::string html;
    };

    Pages runWith(const Scratch& scratch, const fs::path& doc, std::vector<std::string> options) {
        for (const std::string& a :
             {std::string("-q"), std::string("--output"), (scratch / "VaR.txt").string(),
              std::string("--json"), (scratch / "r.json").string(), std::string("--report"),
              (scratch / "r.html").string(), doc.string()})
            options.push_back(a);
        const Outcome run = quorvexVar(options);
        EXPECT_EQ(run.status, 0) << run.err;
        return {json::parse(readFile(scratch / "r.json")), readFile(scratch / "r.html")};
    }

}

TEST(Report, ContributionsAreSortedAndAddUpAsTheJsonOfTheSameRun) {
    Scratch scratch;
    const fs::path doc = book(scratch, 60, 40);
    for (const char* model : {"parametric", "historical"}) {
        const Pages r = runWith(scratch, doc, {"--model", model});
        const json& positions = r.figures["standard"]["positions"];
        std::vector<std::size_t> order(positions.size());
        std::iota(order.begin(), order.end(), std::size_t(0));
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return std::abs(positions[a]["componentVaR"].get<double>()) >
                   std::abs(positions[b]["componentVaR"].get<double>());
        });
        const auto rows =
            all(r.html, std::regex("<tr class=\"position\"><td class=\"n\">(\\d+)</td>"
                                   "<td>([^<]*)</td>(?:<td class=\"n\">[^<]*</td>){4}"
                                   "<td class=\"n\">([^<]*)</td>"));
        ASSERT_EQ(rows.size(), 25u) << model;
        double rest = 0.0, total = 0.0;
        for (std::size_t k = 0; k < order.size(); ++k) {
            const json& p = positions[order[k]];
            const double component = p["componentVaR"].get<double>();
            total += component;
            if (k >= 25) {
                rest += component;
                continue;
            }
            EXPECT_EQ(rows[k][2].str(), p["productName"].get<std::string>()) << model << k;
            EXPECT_EQ(rows[k][3].str(), grouped(component)) << model << k;
        }
        const double var = r.figures["standard"]["var"].get<double>();
        EXPECT_NEAR(total, var, 1e-6 * std::abs(var)) << model;
        const std::string other = "<tr class=\"other\"><td colspan=\"2\">other 35 positions</td>";
        const auto at = r.html.find(other);
        ASSERT_NE(at, std::string::npos) << model;
        EXPECT_NE(r.html.find("<td class=\"n\">" + grouped(rest) + "</td>", at), std::string::npos)
            << model;
        const auto totals = r.html.find("<tr class=\"totals\"><td colspan=\"2\">Total</td>");
        ASSERT_NE(totals, std::string::npos) << model;
        const std::string row = r.html.substr(totals, r.html.find("</tr>", totals) - totals);
        EXPECT_NE(row.find("<td class=\"n\">" + grouped(var) + "</td><td class=\"n\">100.00 %"),
                  std::string::npos)
            << row;
        EXPECT_NE(r.html.find("VaR 99 %: " + grouped(var) + " USD"), std::string::npos) << model;
        EXPECT_NE(r.html.find("ES 99 %: " +
                              grouped(r.figures["standard"]["expectedShortfall"].get<double>()) +
                              " USD"),
                  std::string::npos)
            << model;
    }
}

TEST(Report, ShowsTheBacktestAndTheResultDocumentsFiguresOfTheRun) {
    Scratch scratch;
    const Pages r =
        // 260 tests: the zones are set for 250 and more
        runWith(scratch, book(scratch, 30, 321), {"--model", "historical", "--backtest", "60"});
    const json& b = r.figures["backtest"];
    ASSERT_TRUE(b.is_object());
    EXPECT_NE(r.html.find("<td>Exceptions</td><td class=\"n\">" +
                          std::to_string(b["exceptions"].get<int>()) + "</td>"),
              std::string::npos);
    EXPECT_NE(r.html.find(">" + b["zone"].get<std::string>() + "</span>"), std::string::npos);
    EXPECT_NE(r.html.find("<svg class=\"chart\" id=\"backtest\""), std::string::npos);
    EXPECT_NE(r.html.find("historical scenarios"), std::string::npos);
    // the nine figures as the result document prints them
    const std::string document = readFile(scratch / "VaR.txt");
    for (const char* tag : {"PortfolioValue", "VaR", "ExpectedShortfallPercent"}) {
        const std::smatch m = all(document, std::regex(std::string("<") + tag + ">([^<]*)<")).at(0);
        EXPECT_NE(r.html.find("<td>" + std::string(tag) + "</td><td class=\"n\">" + m[1].str()),
                  std::string::npos)
            << tag;
    }
}

TEST(Report, IsSelfContainedAndEscapesNames) {
    Scratch scratch;
    writeFile(scratch / "names.xml",
              std::regex_replace(exampleDocument(), std::regex("ProductName=\"ALPHA\""),
                                 "ProductName=\"&lt;b&gt;1&lt;/b&gt; &amp; 'R'\""));
    const Pages r = runWith(scratch, scratch / "names.xml", {});
    for (const char* outside : {"<script", "http:", "https:", "src=", "href=", "url(", "@import"})
        EXPECT_EQ(r.html.find(outside), std::string::npos) << outside;
    EXPECT_NE(r.html.find("default-src 'none'"), std::string::npos);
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
    for (const char* period : {"1", "10"}) {
        writeFile(scratch / "period.xml",
                  std::regex_replace(exampleDocument(), std::regex("<VaRHoldingPeriod>10<"),
                                     std::string("<VaRHoldingPeriod>") + period + "<"));
        const Pages r = runWith(scratch, scratch / "period.xml", {});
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
    const Pages flat = runWith(scratch, scratch / "flat.xml", {});
    EXPECT_NE(flat.html.find("The distribution: not available (the P&amp;L has no variance"),
              std::string::npos);
    EXPECT_EQ(flat.html.find("id=\"distribution\""), std::string::npos);

    // a window the history cannot hold: the JSON fails, the page says why
    const Outcome run = quorvexVar({"-q", "--output", (scratch / "VaR.txt").string(), "--report",
                                    (scratch / "r.html").string(), "--backtest", "50",
                                    QUORVEX_EXAMPLE_DIR "/portfolio.xml"});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string html = readFile(scratch / "r.html");
    EXPECT_NE(html.find("The backtest: not available ("), std::string::npos);
    EXPECT_NE(html.find("id=\"heatmap\""), std::string::npos);
}

TEST(Report, BatchWritesAPagePerDocumentAndAnIndexWithTheFailures) {
    Scratch scratch;
    fs::create_directories(scratch / "in");
    writeFile(scratch / "in/good.xml", exampleDocument());
    writeFile(scratch / "in/broken.xml", "<VaRDocument><Portfolio>");
    const Outcome run = quorvexVar(
        {"--output-dir", (scratch / "out").string(), "--report-dir", (scratch / "pages").string(),
         (scratch / "in/good.xml").string(), (scratch / "in/broken.xml").string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(fs::exists(scratch / "pages/good.html"));
    EXPECT_FALSE(fs::exists(scratch / "pages/broken.html"));
    const std::string index = readFile(scratch / "pages/index.html");
    EXPECT_NE(index.find("<td>computed</td><td class=\"n\">42.34 USD</td><td class=\"n\">48.50 "
                         "USD</td><td><a href=\"good.html\">good.html</a>"),
              std::string::npos)
        << index;
    // the path may break after each separator, never inside a name
    std::string path = (scratch / "in/broken.xml").string();
    for (std::size_t at = path.find_first_of("/\\"); at != std::string::npos;
         at = path.find_first_of("/\\", at + 6))
        path.insert(at + 1, "<wbr>");
    const auto failed = index.find("<tr class=\"failed\"><td>" + path + "</td><td>failed</td>");
    ASSERT_NE(failed, std::string::npos) << index;
    EXPECT_NE(index.find("cannot load", failed), std::string::npos);
    EXPECT_NE(index.find("2 documents: 1 computed, 1 failed"), std::string::npos);
}

TEST(Report, BatchIndexShowsTheFiguresOfEachDocumentsJson) {
    Scratch scratch;
    const fs::path a = book(scratch, 12, 60), b = book(scratch, 30, 80);
    const Outcome run =
        quorvexVar({"--output-dir", (scratch / "out").string(), "--json-dir",
                    (scratch / "json").string(), "--report-dir", (scratch / "pages").string(),
                    "--model", "historical", a.string(), b.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string index = readFile(scratch / "pages/index.html");
    EXPECT_NE(index.find("under the historical model"), std::string::npos);
    for (const fs::path& doc : {a, b}) {
        const std::string name = doc.stem().string();
        const json figures = json::parse(readFile(scratch / "json" / (name + ".json")));
        const std::string row = "<td>computed</td><td class=\"n\">" +
                                grouped(figures["standard"]["var"].get<double>()) +
                                " USD</td><td class=\"n\">" +
                                grouped(figures["standard"]["expectedShortfall"].get<double>()) +
                                " USD</td><td><a href=\"" + name + ".html\">";
        EXPECT_NE(index.find(row), std::string::npos) << row << "\n" << index;
        EXPECT_NE(readFile(scratch / "pages" / (name + ".html")).find("historical simulation"),
                  std::string::npos);
    }
}

TEST(Report, BatchPagesNeitherOverwriteDocumentsNorTheIndex) {
    Scratch scratch;
    writeFile(scratch / "index.xml", exampleDocument());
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
    EXPECT_FALSE(fs::exists(scratch / "pages"));
}
