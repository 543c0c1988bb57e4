// One document: the default run, and the JSON file and report beside it.

#include "tool.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <regex>

using namespace quorvex::test;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

    // the worked example with some of its text replaced
    std::string variant(const std::string& pattern, const std::string& replacement) {
        // The pattern is a regular expression and each match is replaced; a pattern that matches
        // nothing returns the example unchanged, so the caller would then test the plain example.
        return std::regex_replace(exampleDocument(), std::regex(pattern), replacement);
    }

    // json::parse throws on malformed text, so a broken or cut-off file fails the calling test
    // here and not at a later lookup.
    json readJson(const fs::path& path) {
        return json::parse(readFile(path));
    }

    // Rounds to two decimals, halves away from zero: -25.904 becomes -2590.4, then -2590, then
    // -25.9. Dividing a whole number by 100 gives the same double as the literal -25.9, which is
    // why the tests can compare with EXPECT_EQ.
    double rounded(double value) {
        return std::round(value * 100.0) / 100.0;
    }

}

TEST(SingleRun, JsonAndReportChangeNeitherTraceNorResultDocument) {
    Scratch scratch;
    const std::string doc = QUORVEX_EXAMPLE_DIR "/portfolio.xml";
    // The two runs share the input and --trace and differ only in the output name and the two
    // extra options, so the first serves as the baseline for the second.
    const Outcome plain =
        quorvexVar({"--trace", "--output", (scratch / "plain.txt").string(), doc});
    const Outcome extra =
        quorvexVar({"--trace", "--output", (scratch / "extra.txt").string(), "--json",
                    (scratch / "r.json").string(), "--report", (scratch / "r.html").string(), doc});
    ASSERT_EQ(plain.status, 0) << plain.err;
    ASSERT_EQ(extra.status, 0) << extra.err;
    // Without this check, two empty traces would count as equal below.
    EXPECT_NE(plain.out.find("Portfolio"), std::string::npos) << "no trace:\n" << plain.out;
    EXPECT_EQ(extra.out, plain.out);
    EXPECT_EQ(extra.err, "");
    EXPECT_EQ(readFile(scratch / "plain.txt"), expectedResult());
    EXPECT_EQ(readFile(scratch / "extra.txt"), expectedResult());
}

TEST(SingleRun, JsonHoldsTheFiguresOfTheWorkedExample) {
    Scratch scratch;
    const std::string doc = QUORVEX_EXAMPLE_DIR "/portfolio.xml";
    // Kept as a string because the JSON must repeat the path just as it was passed on the command
    // line.
    const std::string result = (scratch / "VaR.txt").string();
    const Outcome run =
        quorvexVar({"-q", "--output", result, "--json", (scratch / "r.json").string(), doc});
    ASSERT_EQ(run.status, 0) << run.err;
    const json j = readJson(scratch / "r.json");

    EXPECT_EQ(j["format"], "quorvex-var result");
    EXPECT_EQ(j["formatVersion"], 2);
    EXPECT_EQ(j["document"], doc);
    EXPECT_EQ(j["resultDocument"], result);
    // Comparing the whole object also catches a missing or an additional parameter; the order of
    // the keys does not matter.
    EXPECT_EQ(j["parameters"], json::parse(R"({"holdingPeriod": 10, "confidenceLevel": 99,
        "simulationCount": 1000, "varModel": "Parametric", "reportingCurrency": "USD"})"));

    // the figures of the example's result document, with the signs the
    // calculator holds (the document prints magnitudes)
    const json& s = j["summary"];
    EXPECT_EQ(s["currency"], "USD");
    // Amounts and percentages are rounded separately: 42.34 of 1000 is 4.234 percent, held as
    // 4.23, and 53.53 gives 5.35.
    const std::pair<const char*, double> summary[] = {
        {"portfolioValue", 1000},      {"var", 42.34},
        {"varPercent", 4.23},          {"expectedLoss", 9.81},
        {"expectedLossPercent", 0.98}, {"undiversifiedVaR", -29.89},
        {"expectedShortfall", 53.53},  {"expectedShortfallPercent", 5.35}};
    for (const auto& [key, expected] : summary)
        EXPECT_EQ(s[key].get<double>(), expected) << key;
    // This figure is held with more than two decimals, so it is compared within a tolerance of
    // half a unit in the fifth.
    EXPECT_NEAR(s["diversificationBenefit"].get<double>(), 2.98911, 5e-6);

    // Has to be an ASSERT: indexing a const array past its end is undefined, so the test must stop
    // before the lookups below.
    ASSERT_EQ(j["positions"].size(), 2u);
    const json& alpha = j["positions"][0];
    const json& beta = j["positions"][1];
    EXPECT_EQ(alpha["productName"], "ALPHA");
    EXPECT_EQ(beta["productName"], "BETA");
    // The rows point into j instead of copying positions. The figures also hang together: BETA's
    // marginal -64.75 times its weight 0.4 is -25.9, and ALPHA's 21.64 times 0.6 is 12.98, or 1.3
    // percent of 1000.
    const std::tuple<const json*, const char*, double> rows[] = {
        {&alpha, "currentValue", 600},        {&alpha, "marginalVaR", 21.64},
        {&alpha, "componentVaRPercent", 1.3}, {&alpha, "incrementalVaR", -43.92},
        {&beta, "currentValue", 400},         {&beta, "marginalVaR", -64.75},
        {&beta, "componentVaR", -25.9},       {&beta, "incrementalVaRPercent", -1.92}};
    for (const auto& [row, key, expected] : rows)
        EXPECT_EQ((*row)[key].get<double>(), expected) << (*row)["productName"] << " " << key;

    // the unrounded fractions are the ones the reported figures come from
    const json& f = j["fractions"];
    // Unlike its neighbours this is an amount, 1000 here, and it turns the fractions into money.
    const double value = f["portfolioValue"].get<double>();
    // A fraction near 0.04234 times 1000 must round to the reported 42.34; percentages are scaled
    // by 100 instead.
    EXPECT_EQ(rounded(f["portfolioVaR"].get<double>() * value), s["var"].get<double>());
    EXPECT_EQ(rounded(f["expectedShortfall"].get<double>() * 100),
              s["expectedShortfallPercent"].get<double>());
    // The 99 percent quantile of the standard normal distribution, matching the confidence level
    // of the example.
    EXPECT_NEAR(f["confidenceQuantile"].get<double>(), 2.326348, 1e-6);
    for (const json& p : j["positions"]) {
        const json& pf = p["fractions"];
        // Weights are shares of the portfolio value: 0.6 gives 600 for ALPHA and 0.4 gives 400 for
        // BETA.
        EXPECT_EQ(rounded(pf["weight"].get<double>() * value), p["currentValue"].get<double>());
        EXPECT_EQ(rounded(pf["componentVaR"].get<double>() * value),
                  p["componentVaR"].get<double>());
        EXPECT_EQ(rounded(pf["incrementalVaR"].get<double>() * 100),
                  p["incrementalVaRPercent"].get<double>());
    }
}

TEST(SingleRun, JsonMatchesItsSchema) {
    Scratch scratch;
    // The tag and the closing bracket in the pattern tie the match to the whole value 10 of this
    // one element.
    writeFile(scratch / "negative-period.xml",
              variant("<VaRHoldingPeriod>10<", "<VaRHoldingPeriod>-1<"));
    struct Case {
        std::string name;
        std::vector<std::string> args;
    };
    // The pair covers both forms of resultDocument: a path in the default run and null with
    // --incremental.
    const Case cases[] = {
        {"example", {QUORVEX_EXAMPLE_DIR "/portfolio.xml"}},
        {"incremental", {"--incremental", QUORVEX_EXAMPLE_DIR "/portfolio.xml"}},
    };
    for (const Case& c : cases) {
        // One file per case, since the incremental one is read again after the loop.
        const fs::path out = scratch / (c.name + ".json");
        std::vector<std::string> args{"-q", "--output", (scratch / "VaR.txt").string(), "--json",
                                      out.string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome run = quorvexVar(args);
        ASSERT_EQ(run.status, 0) << c.name << ": " << run.err;
        // The schema check runs in a Python script; its exit status is the verdict and its output
        // explains a failure.
        const Outcome check = runProgram(
            QUORVEX_PYTHON, {QUORVEX_TEST_DIR "/validate-json.py", QUORVEX_SCHEMA, out.string()});
        EXPECT_EQ(check.status, 0) << c.name << ":\n" << check.out << check.err;
    }
    EXPECT_TRUE(readJson(scratch / "incremental.json")["resultDocument"].is_null());
    // figures that are not numbers fail the run: no JSON, no result document
    const fs::path nanJson = scratch / "not-a-number.json";
    const Outcome failed =
        quorvexVar({"-q", "--output", (scratch / "nan.txt").string(), "--json", nanJson.string(),
                    (scratch / "negative-period.xml").string()});
    EXPECT_EQ(failed.status, 1);
    // The full text is compared, so an additional line on the error stream would fail too.
    EXPECT_EQ(failed.err, "quorvex-var: " + (scratch / "negative-period.xml").string() +
                              ": section \"GetVarParam\": header \"VaRHoldingPeriod\": the "
                              "holding period -1 is not a number of at least 0, so VaR is not a "
                              "finite number\n");
    EXPECT_FALSE(fs::exists(nanJson));
    EXPECT_FALSE(fs::exists(scratch / "nan.txt"));
}

// With --incremental the --output path is accepted but nothing is written there, while the JSON
// still carries the same VaR of 42.34 as the default run.
TEST(SingleRun, IncrementalWritesTheJsonButNoResultDocument) {
    Scratch scratch;
    const Outcome run =
        quorvexVar({"--incremental", "-q", "--output", (scratch / "VaR.txt").string(), "--json",
                    (scratch / "r.json").string(), QUORVEX_EXAMPLE_DIR "/portfolio.xml"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_FALSE(fs::exists(scratch / "VaR.txt"));
    EXPECT_EQ(readJson(scratch / "r.json")["summary"]["var"], 42.34);
}

TEST(SingleRun, NamesReachJsonExactlyAndTheReportEscaped) {
    Scratch scratch;
    // The name as it reads once the XML entities are decoded, with the u-umlaut as two UTF-8
    // bytes. The escape \xbc ends only because r is no hex digit; a following letter from a to f
    // would be taken into it.
    const std::string name = "Z\xc3\xbcrich \"A\" <b>1</b> & 'R'";
    // In the default replacement format only the dollar sign is special, so the ampersands of the
    // entities go into the document as they are.
    writeFile(
        scratch / "names.xml",
        variant("ProductName=\"ALPHA\"",
                "ProductName=\"Z\xc3\xbcrich &quot;A&quot; &lt;b&gt;1&lt;/b&gt; &amp; 'R'\""));
    const Outcome run = quorvexVar(
        {"-q", "--output", (scratch / "VaR.txt").string(), "--json", (scratch / "r.json").string(),
         "--report", (scratch / "r.html").string(), (scratch / "names.xml").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readJson(scratch / "r.json")["positions"][0]["productName"], name);
    const std::string html = readFile(scratch / "r.html");
    // Searches the whole page, so the report's own markup must not use a plain b tag either.
    EXPECT_EQ(html.find("<b>"), std::string::npos);
    EXPECT_NE(html.find("Z\xc3\xbcrich &quot;A&quot; &lt;b&gt;1&lt;/b&gt; &amp; &#39;R&#39;"),
              std::string::npos);
}

TEST(SingleRun, FailedRunLeavesEarlierFilesWhole) {
    Scratch scratch;
    writeFile(scratch / "broken.xml", "<VaRDocument><Portfolio>");
    writeFile(scratch / "level.xml",
              variant("<VaRConfidenceLevel>99<", "<VaRConfidenceLevel>150<"));
    struct Case {
        std::string document;
        std::string err;
    };
    // One document fails while loading, the other during the calculation, where 150 percent
    // arrives as 1.5. The first expected text stops after the line number, leaving the parser's
    // own wording open.
    const Case cases[] = {
        {"broken.xml", "quorvex-var: cannot load " + (scratch / "broken.xml").string() + ":1: "},
        {"level.xml", "quorvex-var: InverseCumulativeNormal(1.5) undefined: must be 0 < x < 1\n"},
    };
    for (const Case& c : cases) {
        // Written anew for each case, so that damage done by one case cannot show up in the next.
        for (const char* file : {"VaR.txt", "r.json", "r.html"})
            writeFile(scratch / file, "earlier");
        const Outcome run =
            quorvexVar({"--trace", "--output", (scratch / "VaR.txt").string(), "--json",
                        (scratch / "r.json").string(), "--report", (scratch / "r.html").string(),
                        (scratch / c.document).string()});
        EXPECT_EQ(run.status, 1) << c.document;
        // rfind with position 0 can match only at the start, which makes this a prefix test.
        EXPECT_EQ(run.err.rfind(c.err, 0), 0u) << c.document << ":\n" << run.err;
        // The trace must end with this text, which is 14 characters long including the newline.
        EXPECT_EQ(run.out.substr(run.out.size() - 14), "unknown error\n") << c.document;
        for (const char* file : {"VaR.txt", "r.json", "r.html"})
            EXPECT_EQ(readFile(scratch / file), "earlier") << c.document << " " << file;
    }
}

TEST(SingleRun, UnwritableJsonWritesNoneOfTheFiles) {
    Scratch scratch;
    // The directory "missing" is never created, so the JSON cannot be opened although the result
    // document could be written.
    const fs::path target = scratch / "missing" / "r.json";
    writeFile(scratch / "VaR.txt", "earlier");
    const Outcome run = quorvexVar({"-q", "--output", (scratch / "VaR.txt").string(), "--json",
                                    target.string(), QUORVEX_EXAMPLE_DIR "/portfolio.xml"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "quorvex-var: cannot write " + target.string() + ": No such file or directory\n");
    EXPECT_EQ(readFile(scratch / "VaR.txt"), "earlier");
    // and no half-written file is left behind
    std::vector<std::string> files;
    // The walk lists directories as well as files, so a leftover temporary file or a newly created
    // "missing" directory would both break the comparison.
    for (const auto& entry : fs::recursive_directory_iterator(scratch.root()))
        files.push_back(entry.path().filename().string());
    EXPECT_EQ(files, std::vector<std::string>{"VaR.txt"});
}
