// The standard figures in the tool: every model and option, the result
// document unchanged, the JSON of single runs and of batches.

#include "tool.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <regex>

using namespace quorvex::test;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

    const std::string example = QUORVEX_EXAMPLE_DIR "/portfolio.xml";

    json readJson(const fs::path& path) {
        return json::parse(readFile(path));
    }

    struct ModelCase {
        std::vector<std::string> options;
        std::string model, covariance;
    };

    const ModelCase modelCases[] = {
        {{}, "parametric", "sample"},
        {{"--model", "parametric", "--backtest", "2"}, "parametric", "sample"},
        {{"--ewma", "0.94"}, "parametric", "ewma"},
        {{"--ewma", "0.94", "--backtest", "3"}, "parametric", "ewma"},
        {{"--model", "historical"}, "historical", "sample"},
        {{"--model", "historical", "--backtest", "2"}, "historical", "sample"},
        {{"--model", "cornish-fisher"}, "cornish-fisher", "sample"},
        {{"--model", "cornish-fisher", "--backtest", "3"}, "cornish-fisher", "sample"},
    };

    std::string describe(const ModelCase& c) {
        std::string text;
        for (const std::string& option : c.options)
            text += option + " ";
        return text.empty() ? "(no options)" : text;
    }

}

TEST(StandardFigures, EveryModelLeavesTraceAndResultDocumentAsTheyAre) {
    Scratch scratch;
    const Outcome plain = quorvexVar({"--output", (scratch / "plain.txt").string(), example});
    ASSERT_EQ(plain.status, 0) << plain.err;
    for (const ModelCase& c : modelCases) {
        const fs::path result = scratch / "VaR.txt", out = scratch / "r.json";
        std::vector<std::string> args{"--output", result.string(), "--json", out.string()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(example);
        const Outcome run = quorvexVar(args);
        ASSERT_EQ(run.status, 0) << describe(c) << run.err;
        EXPECT_EQ(run.out, plain.out) << describe(c);
        EXPECT_EQ(readFile(result), expectedResult()) << describe(c);

        const Outcome check = runProgram(
            QUORVEX_PYTHON, {QUORVEX_TEST_DIR "/validate-json.py", QUORVEX_SCHEMA, out.string()});
        EXPECT_EQ(check.status, 0) << describe(c) << ":\n" << check.out << check.err;

        const json j = readJson(out);
        const json& s = j["standard"];
        EXPECT_EQ(s["model"], c.model) << describe(c);
        EXPECT_EQ(s["covariance"], c.covariance) << describe(c);
        EXPECT_EQ(s["lambda"].is_null(), c.covariance == "sample") << describe(c);
        EXPECT_EQ(s["observations"], 4) << describe(c);
        const double var = s["var"].get<double>();
        double components = 0.0;
        for (const json& p : s["positions"])
            components += p["componentVaR"].get<double>();
        EXPECT_NEAR(components, var, 1e-9 * std::abs(var)) << describe(c);
        if (c.model == "parametric") {
            EXPECT_GE(s["expectedShortfall"].get<double>(), var) << describe(c);
        }
        if (c.model == "cornish-fisher") {
            // the modified ES is defined, the standalone figures are not
            EXPECT_TRUE(s["expectedShortfall"].is_number() && s["undiversifiedVaR"].is_null());
        }
        const bool tested =
            std::find(c.options.begin(), c.options.end(), "--backtest") != c.options.end();
        EXPECT_EQ(j["backtest"].is_null(), !tested) << describe(c);
    }
}

TEST(StandardFigures, WorkedExampleHasTheTextbookFigures) {
    // the figures a textbook computation gives for the example: the VaR
    // agrees with the result document's, the others are the usual definitions
    Scratch scratch;
    const Outcome run = quorvexVar({"-q", "--output", (scratch / "VaR.txt").string(), "--json",
                                    (scratch / "r.json").string(), example});
    ASSERT_EQ(run.status, 0) << run.err;
    const json s = readJson(scratch / "r.json")["standard"];
    EXPECT_NEAR(s["var"].get<double>(), 42.3357, 5e-5);
    EXPECT_NEAR(s["expectedShortfall"].get<double>(), 48.50, 5e-3);
    EXPECT_NEAR(s["undiversifiedVaR"].get<double>(), 147.76, 5e-3);
    EXPECT_NEAR(s["diversificationBenefit"].get<double>(), 147.76 - 42.3357, 5e-3);
    EXPECT_EQ(s["positions"][0]["productName"], "ALPHA");
    EXPECT_EQ(s["positions"][0]["value"], 600);
    EXPECT_EQ(s["positions"][1]["value"], 400);
}

TEST(StandardFigures, WindowAsLongAsTheHistoryFailsAfterTheResultDocument) {
    Scratch scratch;
    const fs::path result = scratch / "VaR.txt", out = scratch / "r.json";
    const Outcome run = quorvexVar(
        {"-q", "--output", result.string(), "--json", out.string(), "--backtest", "4", example});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "quorvex-var: the backtest window must hold at least 2 returns and fewer "
                       "than the 4 returns of the history, 4 given\n");
    EXPECT_EQ(readFile(result), expectedResult());
    EXPECT_FALSE(fs::exists(out));
}

TEST(StandardFigures, BatchWritesTheJsonOfEachDocumentAsASingleRunWould) {
    Scratch scratch;
    fs::create_directories(scratch / "in");
    const std::string second = (scratch / "in/second.xml").string();
    writeFile(second, exampleDocument());
    const Outcome batch = quorvexVar({"--output-dir", (scratch / "out").string(), "--json-dir",
                                      (scratch / "json").string(), "--model", "historical",
                                      "--backtest", "2", example, second});
    ASSERT_EQ(batch.status, 0) << batch.err;
    for (const std::string& name : {std::string("portfolio"), std::string("second")}) {
        const json j = readJson(scratch / "json" / (name + ".json"));
        EXPECT_EQ(j["resultDocument"], (scratch / "out" / (name + ".txt")).string());
        EXPECT_EQ(readFile(scratch / "out" / (name + ".txt")), expectedResult());

        const fs::path single = scratch / "single.json";
        const Outcome run = quorvexVar({"-q", "--output", (scratch / "VaR.txt").string(), "--json",
                                        single.string(), "--model", "historical", "--backtest", "2",
                                        j["document"].get<std::string>()});
        ASSERT_EQ(run.status, 0) << run.err;
        json alone = readJson(single);
        alone["resultDocument"] = j["resultDocument"];
        EXPECT_EQ(j, alone) << name;
    }
}

TEST(StandardFigures, JsonDatesComeFromThePriceRowsOfTheFirstPosition) {
    Scratch scratch;
    const json dated = {{"first", "2026-12-14"}, {"last", "2026-12-18"}};
    const struct {
        const char* pattern;
        const char* replacement;
        json asOf, range, testDates;
    } cases[] = {
        // the worked example: the date in the second cell of every price row
        {"^$", "", "2026-12-18", dated, {"2026-12-17", "2026-12-18"}},
        // any cell other than the price may carry it: here the first
        {"Position=\"(\\w+)\" Date=\"([0-9-]+)\"",
         "Date=\"$2\" Position=\"$1\"",
         "2026-12-18",
         dated,
         {"2026-12-17", "2026-12-18"}},
        // one row of the first position without an ISO date: no dates at all
        {"ALPHA\" Date=\"2026-12-16\"", "ALPHA\" Date=\"16.12.2026\"", nullptr, nullptr, nullptr},
        // nor with a day that the calendar does not have
        {"ALPHA\" Date=\"2026-12-15\"", "ALPHA\" Date=\"2026-02-30\"", nullptr, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        const fs::path document = scratch / "dated.xml", out = scratch / "r.json";
        writeFile(document,
                  std::regex_replace(exampleDocument(), std::regex(c.pattern), c.replacement));
        const Outcome run = quorvexVar(
            {"--incremental", "--json", out.string(), "--backtest", "2", document.string()});
        ASSERT_EQ(run.status, 0) << c.pattern << run.err;
        const json j = readJson(out);
        EXPECT_EQ(j["asOf"], c.asOf) << c.pattern;
        EXPECT_EQ(j["dataRange"], c.range) << c.pattern;
        EXPECT_EQ(j["backtest"]["dates"], c.testDates) << c.pattern;
    }
}
