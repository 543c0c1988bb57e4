// The report page built from given figures: the order and sums of the
// contributions table, the number formats, and what it says when a figure
// is missing.

#include <report/report.hpp>
#include <report/reportcharts.hpp>
#include <report/reportdata.hpp>
#include <report/reportformat.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>
#include <string>
#include <vector>

using namespace quorvex;
using namespace quorvex::cli;

namespace {

    const double notANumber = std::numeric_limits<double>::quiet_NaN();

    //! the worked example, computed: the parameters and the result document's figures
    const CVaR& example() {
        static CVaR calculator = [] {
            CVaR c("/dev/null");
            c.setConsole(ConsoleWriter());
            EXPECT_EQ(c.Incremental_VaR(CVaR::toWide(QUORVEX_EXAMPLE_DIR "/portfolio.xml")), 0);
            return c;
        }();
        return calculator;
    }

    //! a book of n positions whose components are +-(k+1) in a shuffled order
    StandardFigures book(std::size_t n) {
        StandardFigures f;
        f.observations = 20;
        for (std::size_t i = 0; i < n; ++i) {
            const double size = static_cast<double>((i * 7) % n + 1);
            StandardPosition p;
            p.productName = "P" + std::to_string(i);
            p.value = 1000.0 * size;
            p.volatility = 0.01;
            p.standaloneVaR = 2.0 * size;
            p.marginalVaR = 0.001;
            p.componentVaR = i % 2 ? -size : size;
            p.componentES = 1.5 * p.componentVaR;
            p.incrementalVaR = 0.5;
            f.positions.push_back(p);
            f.var += p.componentVaR;
            f.expectedShortfall += p.componentES;
            f.undiversifiedVaR += p.standaloneVaR;
        }
        for (StandardPosition& p : f.positions)
            p.componentShare = p.componentVaR / f.var;
        f.pnlVolatility = f.var / 2.33 / std::sqrt(10.0);
        f.diversificationBenefit = f.undiversifiedVaR - f.var;
        return f;
    }

    Inputs returnsOf(std::size_t n, std::size_t observations) {
        Inputs in;
        in.returns = ReturnMatrix(n, observations);
        for (std::size_t i = 0; i < n; ++i) {
            in.names.push_back("P" + std::to_string(i));
            in.values.push_back(1000.0);
            for (std::size_t t = 0; t < observations; ++t)
                in.returns(i, t) = 0.01 * std::sin(static_cast<double>(i * 31 + t * 17));
        }
        in.holdingPeriod = 10;
        in.confidenceLevel = 99;
        return in;
    }

    std::string page(const StandardFigures* f, const Inputs* in,
                     std::optional<Available<Backtest>> backtest = std::nullopt) {
        return htmlReport(ReportSources{example(),
                                        RunInfo{"book.xml", std::string("VaR.txt")},
                                        0,
                                        StandardOptions(),
                                        {in, in ? "" : "no returns in this test"},
                                        {f, f ? "" : "the model failed in this test"},
                                        std::move(backtest)});
    }

    std::vector<std::string> matches(const std::string& text, const std::string& pattern,
                                     std::size_t group = 1) {
        std::vector<std::string> out;
        const std::regex re(pattern);
        for (auto it = std::sregex_iterator(text.begin(), text.end(), re);
             it != std::sregex_iterator(); ++it)
            out.push_back((*it)[static_cast<int>(group)].str());
        return out;
    }

}

TEST(ReportFormat, AmountsAndPercentages) {
    struct Case {
        double value;
        const char* amount;
        const char* percent;
    };
    for (const Case& c : {Case{5128419.18, "5,128,419.18", "5,128,419.18 %"},
                          Case{-1234.5, "-1,234.50", "-1,234.50 %"}, Case{-0.004, "0.00", "0.00 %"},
                          Case{-0.0, "0.00", "0.00 %"}, Case{999.995, "1,000.00", "1,000.00 %"},
                          Case{0.5, "0.50", "0.50 %"}, Case{notANumber, "n/a", "n/a"},
                          Case{std::numeric_limits<double>::infinity(), "n/a", "n/a"}}) {
        EXPECT_EQ(report::amount(c.value), c.amount) << c.value;
        EXPECT_EQ(report::percent(c.value), c.percent) << c.value;
    }
    EXPECT_EQ(report::share(-0.00001), "0.00 %");
    EXPECT_EQ(report::count(1234567), "1,234,567");
    EXPECT_EQ(report::tick(2500.0, 500.0), "2,500");
    EXPECT_EQ(report::tick(-0.25, 0.05), "-0.25");
    EXPECT_EQ(report::tick(1e-17, 0.1), "0.0");
}

TEST(ReportPage, ContributionsSortedWithTheRestSummedAndTotals) {
    const StandardFigures f = book(40);
    const std::string html = page(&f, nullptr);
    const std::vector<std::string> names =
        matches(html, "<tr class=\"position\"><td class=\"n\">\\d+</td><td>([^<]*)</td>");
    ASSERT_EQ(names.size(), 25u);
    // |component| 40, 39, ... : position i has size (7 i mod 40) + 1
    for (std::size_t k = 0; k < names.size(); ++k) {
        std::size_t i = 0;
        while ((i * 7) % 40 + 1 != 40 - k)
            ++i;
        EXPECT_EQ(names[k], "P" + std::to_string(i)) << "row " << k + 1;
    }
    // the other 15 have sizes 1..15; the odd positions' components are negative
    double rest = 0.0, all = 0.0;
    for (std::size_t i = 0; i < 40; ++i) {
        all += f.positions[i].componentVaR;
        if (std::abs(f.positions[i].componentVaR) <= 15)
            rest += f.positions[i].componentVaR;
    }
    const std::vector<std::string> other =
        matches(html, "<tr class=\"other\">(<td[^>]*>[^<]*</td>){6}", 0);
    ASSERT_EQ(other.size(), 1u);
    EXPECT_NE(other[0].find("other 15 positions"), std::string::npos);
    const std::string component = "<td class=\"n\">" + report::amount(rest) + "</td>";
    EXPECT_EQ(other[0].substr(other[0].size() - component.size()), component) << other[0];
    const std::vector<std::string> totals = matches(html, "<tr class=\"totals\">.*?</tr>", 0);
    ASSERT_EQ(totals.size(), 1u);
    EXPECT_NE(
        totals[0].find("<td class=\"n\">" + report::amount(all) + "</td><td class=\"n\">100.00 %"),
        std::string::npos)
        << totals[0];
    EXPECT_NE(totals[0].find(report::amount(f.undiversifiedVaR)), std::string::npos);
    EXPECT_DOUBLE_EQ(all, f.var);
}

TEST(ReportPage, CountAxesTickWholeNumbersOnly) {
    // two tested intervals and four scenarios of one each: no "1 1 1 2 2 2", no "0.5 scenarios"
    const std::vector<report::Marker> markers{{55.0, "VaR", report::colour::var}};
    const std::string backtest = report::backtestChart({10.0, 4.0}, {17.0, 10.0}, "USD");
    const std::string histogram = report::histogramChart({12.0, 22.0, 33.0, 55.0}, markers, "USD");
    const auto labels = [](const std::string& svg, const char* anchor) {
        return matches(svg, std::string("<text [^>]*text-anchor=\"") + anchor +
                                "\" class=\"tick\">([-0-9.,]+)</text>");
    };
    // the backtest's interval numbers are its only ticks under the plot
    EXPECT_EQ(labels(backtest, "middle"), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(labels(histogram, "end"), (std::vector<std::string>{"0", "1"}));
}

TEST(ReportPage, LongNamesAreCutBetweenCharacters) {
    StandardFigures f = book(2);
    // position 1 has the larger component; its label "1 aaa..." is cut after 21 bytes
    f.positions[1].productName = std::string(18, 'a') + "\xc3\xbc\xc3\xbc\xc3\xbc";
    const std::string html = page(&f, nullptr);
    // the first "\xc3\xbc" would straddle the cut: it goes whole
    EXPECT_NE(html.find(">1 " + std::string(18, 'a') + "\xe2\x80\xa6<"), std::string::npos);
    EXPECT_NE(html.find("<td>" + f.positions[1].productName + "</td>"), std::string::npos);
}

TEST(ReportPage, TiesKeepTheDocumentOrderAndNaNComesLast) {
    std::vector<StandardPosition> positions(4);
    const double components[] = {2.0, notANumber, -3.0, 3.0};
    for (std::size_t i = 0; i < 4; ++i)
        positions[i].componentVaR = components[i];
    EXPECT_EQ(report::byContribution(positions, 4), (std::vector<std::size_t>{2, 3, 0, 1}));
}

TEST(ReportPage, CorrelationsCentreOnTheSampleMeanButNotUnderEwma) {
    ReturnMatrix r(4, 4);
    const double x[] = {0.01, -0.02, 0.03, 0.0};
    for (std::size_t t = 0; t < 4; ++t) {
        r(0, t) = x[t];
        r(1, t) = 2.0 * x[t] + 0.05; // the same moves around another mean
        r(2, t) = -x[t];
        r(3, t) = 0.01; // flat
    }
    const std::vector<std::size_t> rows{0, 1, 2, 3};
    const std::vector<double> sample = report::correlations(r, rows, std::nullopt);
    const std::vector<double> ewma = report::correlations(r, rows, 0.94);
    EXPECT_NEAR(sample[0 * 4 + 1], 1.0, 1e-12);
    EXPECT_LT(ewma[0 * 4 + 1], 0.9); // zero mean: the offset counts
    for (const std::vector<double>* c : {&sample, &ewma}) {
        EXPECT_NEAR((*c)[0 * 4 + 2], -1.0, 1e-12);
        EXPECT_DOUBLE_EQ((*c)[2 * 4 + 2], 1.0);
    }
    EXPECT_TRUE(std::isnan(sample[0 * 4 + 3]) && std::isnan(sample[3 * 4 + 3]));
    EXPECT_FALSE(std::isnan(ewma[3 * 4 + 3])); // under a zero mean a constant return has spread
}

TEST(ReportPage, HeatmapIsTwentyFiveSquareAtMost) {
    for (const std::size_t n : {2u, 40u}) {
        const StandardFigures f = book(n);
        const Inputs in = returnsOf(n, 20);
        const std::string html = page(&f, &in);
        const std::size_t k = std::min<std::size_t>(n, 25);
        const std::string map = html.substr(html.find("id=\"heatmap\""));
        EXPECT_EQ(matches(map.substr(0, map.find("</svg>")), "<rect [^>]*><title>").size(), k * k)
            << n;
    }
}

TEST(ReportPage, MissingFiguresAreNamedWithTheirReason) {
    const std::string none = page(nullptr, nullptr);
    EXPECT_NE(none.find("The standard figures: not available (the model failed in this test)"),
              std::string::npos);
    EXPECT_EQ(none.find("<svg"), std::string::npos);
    EXPECT_NE(none.find("id=\"document\""), std::string::npos);

    StandardFigures flat = book(3);
    flat.pnlVolatility = 0.0;
    const std::string noVariance = page(&flat, nullptr);
    EXPECT_NE(noVariance.find("The distribution: not available (the P&amp;L has no variance"),
              std::string::npos);
    EXPECT_NE(noVariance.find("The heatmap: not available (no returns in this test)"),
              std::string::npos);

    StandardFigures cornishFisher = book(3);
    cornishFisher.model = Model::cornishFisher;
    cornishFisher.expectedShortfall = cornishFisher.undiversifiedVaR = notANumber;
    cornishFisher.diversificationBenefit = notANumber;
    for (StandardPosition& p : cornishFisher.positions)
        p.standaloneVaR = p.incrementalVaR = p.componentES = notANumber;
    const std::string undefined = page(&cornishFisher, nullptr);
    for (const char* what : {"The standalone VaRs", "The incremental VaRs"})
        EXPECT_NE(undefined.find(std::string(what) + ": not available (the model defines none)"),
                  std::string::npos)
            << what;
    EXPECT_NE(undefined.find("The ES marker: not available"), std::string::npos);
    for (const char* figure :
         {"Expected shortfall", "Undiversified VaR", "Diversification benefit"})
        EXPECT_NE(
            undefined.find(std::string("<td>") + figure +
                           "</td><td class=\"n\">n/a</td><td>not defined for this model</td>"),
            std::string::npos)
            << figure;
    EXPECT_EQ(undefined.find("id=\"incremental\""), std::string::npos);

    const std::string noBacktest =
        page(&flat, nullptr, Available<Backtest>{nullptr, "the window is too long"});
    EXPECT_NE(noBacktest.find("The backtest: not available (the window is too long)"),
              std::string::npos);
}

TEST(ReportPage, EveryAmpersandIsAnEntity) {
    // "P&L" in the summary and the notes once came out as a raw ampersand
    const StandardFigures f = book(3);
    const std::string html = page(&f, nullptr);
    EXPECT_NE(html.find("P&amp;L volatility"), std::string::npos);
    const std::vector<std::string> raw = matches(html, "&(?![a-zA-Z]+;|#[0-9]+;)[^&]{0,20}", 0);
    EXPECT_TRUE(raw.empty()) << raw.front();
}
