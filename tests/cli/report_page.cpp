// The report page built from given figures: the order and sums of the
// contributions table, the number formats, and what it says when a figure
// is missing.

#include <calculator/results.hpp>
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

    // Stands for a figure that could not be computed or is not defined. It compares unequal even
    // to itself, so the tests look for it with std::isnan or by the text the page shows.
    const double notANumber = std::numeric_limits<double>::quiet_NaN();

    //! a book of n positions whose components are +-(k+1) in a shuffled order
    StandardFigures book(std::size_t n) {
        // The totals are summed from the positions as they are made, so the figures agree with one
        // another without running a model.
        StandardFigures f;
        f.observations = 20;
        for (std::size_t i = 0; i < n; ++i) {
            // Multiplying by 7 modulo n gives each size from 1 to n once, as long as n is no
            // multiple of 7. With n = 40 the sizes start 1, 8, 15, 22, 29, 36, 3. A multiple of 7
            // would repeat sizes and bring ties into the order the tests expect.
            const double size = static_cast<double>((i * 7) % n + 1);
            StandardPosition p;
            p.productName = "P" + std::to_string(i);
            p.value = 1000.0 * size;
            p.volatility = 0.01;
            p.standaloneVaR = 2.0 * size;
            p.marginalVaR = 0.001;
            // Odd positions reduce the risk. Ranking by size and ranking by signed value therefore
            // give different orders, and a table sorted the wrong way shows up.
            p.componentVaR = i % 2 ? -size : size;
            p.componentES = 1.5 * p.componentVaR;
            p.incrementalVaR = 0.5;
            f.positions.push_back(p);
            f.var += p.componentVaR;
            f.expectedShortfall += p.componentES;
            f.undiversifiedVaR += p.standaloneVaR;
        }
        // The shares need the finished total, hence a second pass. Sizes whose signs cancelled out
        // would divide by zero here; n = 3 gives 1 - 2 + 3 = 2 and n = 40 gives -20.
        for (StandardPosition& p : f.positions)
            p.componentShare = p.componentVaR / f.var;
        // Turns a normal VaR at 99 % over ten days back into a daily volatility, to match the
        // confidence level and the holding period that returnsOf sets.
        f.pnlVolatility = f.var / 2.33 / std::sqrt(10.0);
        f.diversificationBenefit = f.undiversifiedVaR - f.var;
        return f;
    }

    // Inputs whose names match those of book(n), so that rows of figures and rows of returns
    // belong together. The returns come from a sine, not from random numbers, and each run sees
    // the same page.
    Inputs returnsOf(std::size_t n, std::size_t observations) {
        Inputs in;
        in.returns = ReturnMatrix(n, observations);
        for (std::size_t i = 0; i < n; ++i) {
            in.names.push_back("P" + std::to_string(i));
            in.values.push_back(1000.0);
            in.oldestPrices.push_back(100.0);
            for (std::size_t t = 0; t < observations; ++t)
                in.returns(i, t) = 0.01 * std::sin(static_cast<double>(i * 31 + t * 17));
        }
        in.holdingPeriod = 10;
        in.confidenceLevel = 99;
        return in;
    }

    //! the page of the figures over the inputs, the result document's figures computed from them
    std::string page(const StandardFigures* f, const Inputs& in,
                     std::optional<Available<Backtest>> backtest = std::nullopt) {
        // The report receives the address of this local object. That works because the page is
        // returned as a string of its own, finished before the results go out of scope.
        const Results results = compute(in);
        return htmlReport(ReportSources{in,
                                        RunFiles{"Test book",
                                                 {{"Document", "book.xml"}},
                                                 std::string("VaR.txt")},
                                        0,
                                        StandardOptions(),
                                        {&results, ""},
                                        {f, f ? "" : "the model failed in this test"},
                                        std::move(backtest),
                                        {}});
    }

    // Collects one group of each match in the order of the text; group 0 is the whole match.
    // Counting elements and reading their contents in the page both go through this helper.
    std::vector<std::string> matches(const std::string& text, const std::string& pattern,
                                     std::size_t group = 1) {
        std::vector<std::string> out;
        // The iterator keeps a pointer to the expression, so it has to be a named object that
        // outlives the loop and not a temporary.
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
    // Small negative amounts must lose their sign once they round to zero: -0.004 gives 0.00, not
    // -0.00. 999.995 gains a digit by rounding, so the thousands have to be grouped after it. NaN
    // and infinity have no digits to show and give n/a without a percent sign.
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
    // The second argument is the distance between ticks, and it sets the decimals: none for 500,
    // two for 0.05 and one for 0.1.
    EXPECT_EQ(report::tick(2500.0, 500.0), "2,500");
    EXPECT_EQ(report::tick(-0.25, 0.05), "-0.25");
    // Counting up to zero in steps of 0.1 leaves a residue such as 1e-17. It has to print as a
    // plain zero with the decimals of its neighbours.
    EXPECT_EQ(report::tick(1e-17, 0.1), "0.0");
    // a Latin-1 byte, a lone continuation byte and a cut character: shown, never passed on
    EXPECT_EQ(report::escape("caf\xe9 <\x80> \xc3"), "caf\\xE9 &lt;\\x80&gt; \\xC3");
    // Well-formed characters of two, three and four bytes pass through unchanged.
    EXPECT_EQ(report::escape("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"), "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
    // overlong and surrogate forms are not UTF-8 either
    EXPECT_EQ(report::escape("\xc0\xaf\xed\xa0\x80"), "\\xC0\\xAF\\xED\\xA0\\x80");
}

TEST(ReportPage, ContributionsSortedWithTheRestSummedAndTotals) {
    // With 40 positions the table is cut: 25 rows of their own, and one row for the remaining 15.
    const StandardFigures f = book(40);
    const std::string html = page(&f, returnsOf(40, 20));
    const std::vector<std::string> names =
        matches(html, "<tr class=\"position\"><td class=\"n\">\\d+</td><td>([^<]*)</td>");
    ASSERT_EQ(names.size(), 25u);
    // |component| 40, 39, ... : position i has size (7 i mod 40) + 1
    for (std::size_t k = 0; k < names.size(); ++k) {
        // Inverts the size formula by search. Row 0 needs size 40, so 7 i mod 40 must be 39, which
        // first holds for i = 17 (119 = 2 * 40 + 39), and the row must read P17. The search ends
        // because each size from 1 to 40 occurs once.
        std::size_t i = 0;
        while ((i * 7) % 40 + 1 != 40 - k)
            ++i;
        EXPECT_EQ(names[k], "P" + std::to_string(i)) << "row " << k + 1;
    }
    // the other 15 have sizes 1..15; the odd positions' components are negative
    double rest = 0.0, all = 0.0;
    // Worked out from the figures, not from the page. Among the sizes 1 to 15 the odd ones are
    // positive and add up to 64, the even ones are negative and add up to 56, so the rest is 8.
    // Over all 40 the sum is 400 - 420 = -20.
    for (std::size_t i = 0; i < 40; ++i) {
        all += f.positions[i].componentVaR;
        if (std::abs(f.positions[i].componentVaR) <= 15)
            rest += f.positions[i].componentVaR;
    }
    // Takes the whole match, since a repeated group would keep its last cell only. The match stops
    // after the sixth cell, so its end is the component column that is compared below.
    const std::vector<std::string> other =
        matches(html, "<tr class=\"other\">(<td[^>]*>[^<]*</td>){6}", 0);
    ASSERT_EQ(other.size(), 1u);
    EXPECT_NE(other[0].find("other 15 positions"), std::string::npos);
    const std::string component = "<td class=\"n\">" + report::amount(rest) + "</td>";
    EXPECT_EQ(other[0].substr(other[0].size() - component.size()), component) << other[0];
    // The lazy pattern stops at the first closing tag; a greedy one could run on into later rows
    // of the same line.
    const std::vector<std::string> totals = matches(html, "<tr class=\"totals\">.*?</tr>", 0);
    ASSERT_EQ(totals.size(), 1u);
    EXPECT_NE(
        totals[0].find("<td class=\"n\">" + report::amount(all) + "</td><td class=\"n\">100.00 %"),
        std::string::npos)
        << totals[0];
    // Each standalone VaR is twice its size, so the undiversified total is 2 * 820 = 1640.
    EXPECT_NE(totals[0].find(report::amount(f.undiversifiedVaR)), std::string::npos);
    // Exact apart from the last digits, because the components are small whole numbers added in
    // the same order both times.
    EXPECT_DOUBLE_EQ(all, f.var);
}

// Guards axes with very small counts, where evenly spaced ticks would fall on fractions or repeat
// a label after rounding.
TEST(ReportPage, CountAxesTickWholeNumbersOnly) {
    // two tested intervals and four scenarios of one each: no "1 1 1 2 2 2", no "0.5 scenarios"
    const std::vector<report::Marker> markers{{55.0, "VaR", report::colour::parametric}};
    const std::string backtest =
        report::backtestChart({10.0, 4.0}, {17.0, 10.0}, {}, "USD", report::colour::parametric);
    const std::string histogram =
        report::distributionChart({12.0, 22.0, 33.0, 55.0}, 0.0, markers, "USD");
    // Picks the tick labels of one axis by their text anchor: "middle" for those under the plot,
    // "end" for those beside it. Only numeric labels match.
    const auto labels = [](const std::string& svg, const char* anchor) {
        return matches(svg, std::string("<text [^>]*text-anchor=\"") + anchor +
                                "\" class=\"tick\">([-0-9.,]+)</text>");
    };
    // the backtest's interval numbers are its only ticks under the plot
    EXPECT_EQ(labels(backtest, "middle"), (std::vector<std::string>{"1", "2"}));
    // Each bar holds a single scenario, so 0 and 1 are the only whole numbers the count axis has
    // room for.
    EXPECT_EQ(labels(histogram, "end"), (std::vector<std::string>{"0", "1"}));
}

TEST(ReportPage, LongNamesAreCutBetweenCharacters) {
    StandardFigures f = book(2);
    // position 1 has the larger component; its label "1 aaa..." is cut after 19 bytes
    f.positions[1].productName = std::string(16, 'a') + "\xc3\xbc\xc3\xbc\xc3\xbc";
    // The rank and 16 letters take 18 bytes, and the next character has two. A cut after 19 bytes
    // would leave half of it, which is not valid UTF-8, so the label ends after the letters and an
    // ellipsis follows.
    const std::string html = page(&f, returnsOf(2, 20));
    // the first "\xc3\xbc" would straddle the cut: it goes whole
    EXPECT_NE(html.find(">1 " + std::string(16, 'a') + "\xe2\x80\xa6<"), std::string::npos);
    // Only the chart's label is shortened; the table gives the name in full.
    EXPECT_NE(html.find("<td>" + f.positions[1].productName + "</td>"), std::string::npos);
}

TEST(ReportPage, TiesKeepTheDocumentOrderAndNaNComesLast) {
    std::vector<StandardPosition> positions(4);
    // -3 and 3 tie in absolute value, so index 2 stays ahead of 3. NaN needs handling of its own:
    // a comparison with it is false both ways, which breaks the ordering a sort relies on.
    const double components[] = {2.0, notANumber, -3.0, 3.0};
    for (std::size_t i = 0; i < 4; ++i)
        positions[i].componentVaR = components[i];
    EXPECT_EQ(report::byContribution(positions, 4), (std::vector<std::size_t>{2, 3, 0, 1}));
}

TEST(ReportPage, CorrelationsCentreOnTheSampleMeanButNotUnderEwma) {
    // Rows are positions and columns are observations. Rows 1 to 3 are built from row 0 so that
    // their correlations with it are known without computing them.
    ReturnMatrix r(4, 4);
    const double x[] = {0.01, -0.02, 0.03, 0.0};
    for (std::size_t t = 0; t < 4; ++t) {
        r(0, t) = x[t];
        r(1, t) = 2.0 * x[t] + 0.05; // the same moves around another mean
        r(2, t) = -x[t];
        r(3, t) = 0.01; // flat
    }
    const std::vector<std::size_t> rows{0, 1, 2, 3};
    // The last argument is the EWMA decay; without one the function works as a sample correlation
    // and takes each row's mean away first.
    const std::vector<double> sample = report::correlations(r, rows, std::nullopt);
    const std::vector<double> ewma = report::correlations(r, rows, 0.94);
    // The matrix comes back flat, row by row, so the pair (i, j) sits at i * 4 + j. Scaling and
    // shifting a row leaves the sample correlation at 1.
    EXPECT_NEAR(sample[0 * 4 + 1], 1.0, 1e-12);
    EXPECT_LT(ewma[0 * 4 + 1], 0.9); // zero mean: the offset counts
    // Row 2 is the exact negative of row 0, so its correlation is -1 whether or not a mean is
    // subtracted.
    for (const std::vector<double>* c : {&sample, &ewma}) {
        EXPECT_NEAR((*c)[0 * 4 + 2], -1.0, 1e-12);
        EXPECT_DOUBLE_EQ((*c)[2 * 4 + 2], 1.0);
    }
    // A flat row has no spread around its own mean, so its correlation is 0 / 0 and NaN, even with
    // itself on the diagonal.
    EXPECT_TRUE(std::isnan(sample[0 * 4 + 3]) && std::isnan(sample[3 * 4 + 3]));
    EXPECT_FALSE(std::isnan(ewma[3 * 4 + 3])); // under a zero mean a constant return has spread
}

TEST(ReportPage, HeatmapIsTwentyFiveSquareAtMost) {
    // One book below the limit and one above it: 2 positions give 4 cells, 40 give 25 * 25 = 625.
    for (const std::size_t n : {2u, 40u}) {
        const StandardFigures f = book(n);
        const Inputs in = returnsOf(n, 20);
        const std::string html = page(&f, in);
        const std::size_t k = std::min<std::size_t>(n, 25);
        // Cuts the page down to the heatmap, so that rectangles with titles in other charts are
        // not counted.
        const std::string map = html.substr(html.find("id=\"heatmap\""));
        EXPECT_EQ(matches(map.substr(0, map.find("</svg>")), "<rect [^>]*><title>").size(), k * k)
            << n;
    }
}

TEST(ReportPage, MissingFiguresAreNamedWithTheirReason) {
    // With no standard figures at all the page must still be built: it states the reason, drops
    // the sections that depend on them and keeps the result document's own.
    const std::string none = page(nullptr, returnsOf(3, 20));
    EXPECT_NE(none.find("The standard figures: not available (the model failed in this test)"),
              std::string::npos);
    EXPECT_EQ(none.find("id=\"contributions\""), std::string::npos);
    EXPECT_NE(none.find("id=\"document\""), std::string::npos);

    StandardFigures flat = book(3);
    // A normal without width can't be drawn over the distribution. Only the curve is dropped; the
    // distribution itself comes from the scenarios and stays.
    flat.pnlVolatility = 0.0;
    const std::string noVariance = page(&flat, returnsOf(3, 20));
    EXPECT_NE(noVariance.find("The fitted normal: not available (the P&amp;L has no variance"),
              std::string::npos);
    EXPECT_NE(noVariance.find("id=\"distribution\""), std::string::npos);
    const StandardFigures one = book(1);
    EXPECT_NE(page(&one, returnsOf(1, 20)).find("The heatmap: not available (it needs two "
                                                 "positions or more)"),
              std::string::npos);

    StandardFigures cornishFisher = book(3);
    // Mimics a model that defines only part of the figures: those are NaN here, and the page has
    // to say so by name instead of showing gaps or zeros.
    cornishFisher.model = Model::cornishFisher;
    cornishFisher.expectedShortfall = cornishFisher.undiversifiedVaR = notANumber;
    cornishFisher.diversificationBenefit = notANumber;
    for (StandardPosition& p : cornishFisher.positions)
        p.standaloneVaR = p.incrementalVaR = p.componentES = notANumber;
    const std::string undefined = page(&cornishFisher, returnsOf(3, 20));
    for (const char* what : {"The standalone VaRs", "The incremental VaRs"})
        EXPECT_NE(undefined.find(std::string(what) + ": not available (the model defines none)"),
                  std::string::npos)
            << what;
    EXPECT_EQ(undefined.find("Cornish-Fisher (chosen) ES"), std::string::npos);
    for (const char* figure :
         {"Expected shortfall", "Undiversified VaR", "Diversification benefit"})
        EXPECT_NE(
            undefined.find(std::string("<td>") + figure +
                           "</td><td class=\"n\">n/a</td><td>not defined for this model</td>"),
            std::string::npos)
            << figure;
    // When no position has an incremental VaR the whole section goes, not just its numbers. The
    // note checked above takes its place.
    EXPECT_EQ(undefined.find("id=\"incremental\""), std::string::npos);

    // A null pointer with a reason says that a backtest was wanted and failed, which the page
    // reports. The default of page() passes no backtest at all.
    const std::string noBacktest =
        page(&flat, returnsOf(3, 20), Available<Backtest>{nullptr, "the window is too long"});
    EXPECT_NE(noBacktest.find("The backtest: not available (the window is too long)"),
              std::string::npos);
}

TEST(ReportPage, EveryAmpersandIsAnEntity) {
    // "P&L" in the summary and the notes once came out as a raw ampersand
    const StandardFigures f = book(3);
    const std::string html = page(&f, returnsOf(3, 20));
    EXPECT_NE(html.find("P&amp;L volatility"), std::string::npos);
    // Finds an ampersand that starts neither a named nor a numeric entity. Up to 20 characters
    // after it are taken along so that the failure message shows where it is.
    const std::vector<std::string> raw = matches(html, "&(?![a-zA-Z]+;|#[0-9]+;)[^&]{0,20}", 0);
    // On success the message is not evaluated, so front() is reached only when there is an
    // element.
    EXPECT_TRUE(raw.empty()) << raw.front();
}

TEST(ReportCharts, AxesHaveFourTicksAndEveryLabelStaysInside) {
    // the ranges of a few books: tiny, fractional, wide, all negative, one-sided
    struct Case {
        std::vector<double> values;
    };
    // Ranges that strain the choice of ticks: values far below 1, bars that all point to one side,
    // and millions whose labels need much room.
    for (const Case& c : {Case{{0.0013, 0.0002}}, Case{{1.0, 7.0}}, Case{{-3.0, 100.0}},
                          Case{{-2.6e6, -1.2e6}}, Case{{-43.92, -19.17}}, Case{{10.0, 11.0}},
                          Case{{-1234567.0, 7654321.0}}}) {
        const std::vector<std::string> labels(c.values.size(), "a position with a long name");
        const std::string svg = report::barChart(
            "bars", labels, {{"component VaR", report::colour::component, c.values}},
            "incremental VaR over the holding period (USD)");
        const auto ticks =
            matches(svg, "<text [^>]*text-anchor=\"middle\" class=\"tick\">([^<]*)</text>");
        EXPECT_GE(ticks.size(), 4u) << c.values.front();
        // each text with the width of its characters at 7 px, from where its anchor puts it
        const std::regex text("<text x=\"([-0-9.]+)\"[^>]*text-anchor=\"([a-z]+)\"[^>]*>([^<]*)<");
        for (auto it = std::sregex_iterator(svg.begin(), svg.end(), text);
             it != std::sregex_iterator(); ++it) {
            const double x = std::stod((*it)[1].str());
            const std::string anchor = (*it)[2].str(), label = (*it)[3].str();
            // Counts characters, not bytes, by skipping UTF-8 continuation bytes, whose top bits
            // are 10. An ellipsis of three bytes thus counts as one character, and a label of ten
            // characters as 70 px.
            const double width =
                7.0 * static_cast<double>(std::count_if(label.begin(), label.end(), [](char b) {
                    return (static_cast<unsigned char>(b) & 0xC0) != 0x80;
                }));
            // The anchor tells which part of the text sits at x. A 100 px label at x = 360 spans
            // 310 to 410 when centred, 260 to 360 when it ends there and 360 to 460 when it starts
            // there.
            const double from = anchor == "middle" ? x - width / 2 : anchor == "end" ? x - width : x;
            // The drawing runs from 0 to 720; the half pixel at either side allows for rounded
            // coordinates.
            EXPECT_GE(from, -0.5) << label << " in the chart of " << c.values.front();
            EXPECT_LE(from + width, 720.5) << label << " in the chart of " << c.values.front();
        }
    }
}

TEST(ReportCharts, ThinningKeepsEachColumnsExtremesInOrder) {
    std::vector<double> values(1000000);
    // The wave stays between -1 and 1, so the two spikes set below are the extremes of whatever
    // column they fall into.
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = std::sin(static_cast<double>(i) * 1e-4);
    values[123457] = 50.0;  // a spike that must survive
    values[876543] = -50.0; // and its opposite
    values[5] = notANumber;
    const std::vector<std::size_t> kept = report::thinned(values, 630);
    // A column contributes its smallest and its largest value, so 630 columns keep 1260 indices at
    // most out of a million.
    EXPECT_LE(kept.size(), 2u * 630u);
    EXPECT_TRUE(std::is_sorted(kept.begin(), kept.end()));
    // Where the smallest and the largest value of a column are the same point, its index must
    // appear once and not twice.
    EXPECT_EQ(std::adjacent_find(kept.begin(), kept.end()), kept.end());
    for (const std::size_t spike : {123457u, 876543u})
        EXPECT_NE(std::find(kept.begin(), kept.end(), spike), kept.end()) << spike;
    EXPECT_EQ(std::find(kept.begin(), kept.end(), 5u), kept.end());
    // short series are drawn whole
    const std::vector<std::size_t> all = report::thinned({1.0, notANumber, 3.0}, 630);
    // Three values need no thinning for 630 columns, but NaN is left out all the same, because it
    // has no place on the axis.
    EXPECT_EQ(all, (std::vector<std::size_t>{0, 2}));
}

TEST(ReportCharts, BacktestChartIsBoundedAndKeepsEveryException) {
    // Builds a series with a known number of exceptions and returns the chart with that number.
    // The parameter every must be above 7, or the condition in the loop never holds.
    const auto chart = [](std::size_t n, std::size_t every) {
        std::vector<double> losses(n), vars(n, 2.0);
        std::vector<std::string> dates;
        std::size_t exceptions = 0;
        for (std::size_t i = 0; i < n; ++i) {
            // A sine never exceeds 1 and the VaR is 2, so the ordinary days can't become
            // exceptions by accident.
            losses[i] = std::sin(static_cast<double>(i));
            // With 60 days and every = 20 this holds for days 7, 27 and 47, hence the three
            // exceptions in the title. A million days with every = 100 give 10,000.
            if (i % every == 7) {
                losses[i] = 2.5 + static_cast<double>(i % 13); // above the VaR
                ++exceptions;
            }
        }
        return std::make_pair(
            report::backtestChart(losses, vars, dates, "USD", report::colour::parametric),
            exceptions);
    };
    const auto [small, few] = chart(60, 20);
    // Each exception is a path step of zero length, drawn as a dot, so counting the steps counts
    // the exceptions.
    EXPECT_EQ(matches(small, "M[0-9.]+,[0-9.]+h0", 0).size(), few);
    EXPECT_NE(small.find("<title>3 exceptions</title>"), std::string::npos);

    const auto [large, many] = chart(1000000, 100);
    EXPECT_NE(large.find("<title>" + report::count(many) + " exceptions</title>"),
              std::string::npos);
    // Bounds the size of the chart for a million days, at under half a byte per day. The count in
    // the title must still be the full one.
    EXPECT_LT(large.size(), 400000u);
    // each line: at most 2 points per pixel column of the plot
    for (const char* colour : {report::colour::loss, report::colour::parametric}) {
        const auto at = large.find(std::string("\" fill=\"none\" stroke=\"") + colour);
        ASSERT_NE(at, std::string::npos);
        // Walks back from the stroke colour to the start of the same element's path data, so that
        // only the coordinates of that one line are looked at.
        const std::size_t start = large.rfind("d=\"", at);
        const std::string d = large.substr(start, at - start);
        // Each point has one comma between x and y, so the commas count the points.
        EXPECT_LE(static_cast<std::size_t>(std::count(d.begin(), d.end(), ',')), 2000u) << colour;
    }
}

TEST(ReportCharts, BacktestAxisNamesDatesWhereThereAreSome) {
    const std::vector<double> losses{1, 2, 3, 4, 5, 6, 7}, vars(7, 10.0);
    const std::vector<std::string> dates{"1998-08-06", "1998-08-07", "1998-08-10", "1998-08-11",
                                         "1998-08-12", "1998-08-13", "1998-08-14"};
    const std::string dated =
        report::backtestChart(losses, vars, dates, "EUR", report::colour::parametric);
    const auto labels = matches(dated, "text-anchor=\"middle\" class=\"tick\">([^<]*)<");
    // The first and the last date must both be named, so that the reader sees the whole span even
    // when the dates between them are thinned out.
    EXPECT_EQ(labels.front(), "1998-08-06");
    EXPECT_EQ(labels.back(), "1998-08-14");
    EXPECT_GE(labels.size(), 4u);
    EXPECT_NE(dated.find("date of the tested return"), std::string::npos);
    // Without dates the same chart falls back to numbering the returns, and the title of the axis
    // changes with it.
    const std::string numbered =
        report::backtestChart(losses, vars, {}, "EUR", report::colour::parametric);
    EXPECT_NE(numbered.find("tested return, oldest first"), std::string::npos);
    EXPECT_GE(matches(numbered, "text-anchor=\"middle\" class=\"tick\">([^<]*)<").size(), 4u);
}

TEST(ReportData, WorstDaysAreTheLargestLossesWithTheirLargestLosers) {
    Inputs in;
    // B is a short position: its negative value turns a fall of the price into a gain and a rise
    // into a loss.
    in.values = {100.0, -50.0, 200.0};
    in.names = {"A", "B", "C"};
    in.returns = ReturnMatrix(3, 12);
    for (std::size_t t = 0; t < 12; ++t)
        for (std::size_t i = 0; i < 3; ++i)
            in.returns(i, t) = 0.01 * std::cos(static_cast<double>(3 * t + 7 * i));
    // day 4: only A loses; days 9 and 10 lose the same
    for (std::size_t i = 0; i < 3; ++i)
        in.returns(i, 9) = in.returns(i, 10) = -0.03 * (i == 1 ? -1.0 : 1.0);
    // Day 4 costs A 20, brings B 0.05 and leaves C at nothing, a loss of 19.95. Days 9 and 10 each
    // lose 3 + 1.5 + 6 = 10.5. The other days move by 1 % at most and can't lose more than 3.5, so
    // these three lead the list.
    in.returns(0, 4) = -0.2;
    in.returns(1, 4) = -0.001;
    in.returns(2, 4) = 0.0;
    std::vector<std::pair<double, std::size_t>> sorted;
    for (std::size_t t = 0; t < 12; ++t) {
        double pnl = 0.0;
        for (std::size_t i = 0; i < 3; ++i)
            pnl += in.values[i] * in.returns(i, t);
        // Stores the loss, the negative of the P&L, so that the largest value is the worst day.
        sorted.emplace_back(-pnl, t);
    }
    // The sort has to be stable: days 9 and 10 lose the same, and their order is part of what is
    // checked.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    // Asks for ten of the twelve days, with up to three losers each.
    const std::vector<report::WorstDay> days = report::worstDays(in, 10, 3);
    ASSERT_EQ(days.size(), 10u);
    for (std::size_t k = 0; k < 10; ++k) {
        EXPECT_EQ(days[k].observation, sorted[k].second) << k;
        EXPECT_NEAR(days[k].loss, sorted[k].first, 1e-12) << k;
    }
    // the tie keeps the rows' order
    const auto nine = std::find_if(days.begin(), days.end(),
                                   [](const report::WorstDay& d) { return d.observation == 9; });
    ASSERT_NE(nine, days.end());
    EXPECT_EQ((nine + 1)->observation, 10u);
    // on day 4 only A lost (B is short and fell): one loser
    const auto four = std::find_if(days.begin(), days.end(),
                                   [](const report::WorstDay& d) { return d.observation == 4; });
    ASSERT_NE(four, days.end());
    // C ended the day unchanged; a position that lost nothing must not be listed just to fill the
    // three places.
    ASSERT_EQ(four->losers.size(), 1u);
    EXPECT_EQ(four->losers[0].first, 0u);
    EXPECT_NEAR(four->losers[0].second, 20.0, 1e-12);
    // on day 9 C lost 6, A 3 and B 1.5: largest first
    ASSERT_EQ(nine->losers.size(), 3u);
    EXPECT_EQ(nine->losers[0].first, 2u);
    EXPECT_EQ(nine->losers[1].first, 0u);
    EXPECT_EQ(nine->losers[2].first, 1u);
}

TEST(ReportPage, HeatmapCellsGiveTheirCorrelation) {
    const StandardFigures f = book(40);
    const Inputs in = returnsOf(40, 20);
    const std::string html = page(&f, in);
    const std::string map = html.substr(html.find("id=\"heatmap\""));
    // Reads the texts inside the cells row by row, which makes the cell of row r and column c
    // number 25 r + c, and the diagonal k * 25 + k.
    const auto cells = matches(map.substr(0, map.find("</svg>")), "class=\"cell\"[^>]*>([^<]*)<");
    ASSERT_EQ(cells.size(), 25u * 25u);
    for (std::size_t k = 0; k < 25; ++k)
        EXPECT_EQ(cells[k * 25 + k], "1") << k;
    // Two decimals without the leading zero, such as .87 or -.45, and a plain 1 or -1 at the ends.
    // Anything else, such as 0.87 or 1.00, fails the pattern.
    for (const std::string& c : cells)
        EXPECT_TRUE(std::regex_match(c, std::regex("1|-1|-?\\.[0-9]{2}"))) << c;
    EXPECT_NE(html.find("the 25 positions of the 40 with the largest component VaR"),
              std::string::npos);
}
