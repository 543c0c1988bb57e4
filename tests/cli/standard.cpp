// The standard figures in the tool: every model and option, the result
// document unchanged, the JSON of single runs and of batches.

#include "tool.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <regex>
#include <tuple>

using namespace quorvex::test;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

    // The name of this file matters too: a batch names its outputs after it, so the batch test
    // below expects portfolio.json and portfolio.txt.
    const std::string example = QUORVEX_EXAMPLE_DIR "/portfolio.xml";

    // Throws when the file cannot be opened or does not hold valid JSON, which gtest reports as a
    // failure of the running test.
    json readJson(const fs::path& path) {
        return json::parse(readFile(path));
    }

    // The options go to the tool as they stand; model and covariance are the strings the JSON must
    // then give under "standard".
    struct ModelCase {
        std::vector<std::string> options;
        std::string model, covariance;
    };

    // Models appear with and without --backtest to show that a backtest changes neither the model
    // nor the covariance reported. The first row has no options and so fixes the defaults,
    // parametric and sample.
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

    // Each option is followed by a space, so {"--ewma", "0.94"} gives "--ewma 0.94 " and error
    // text streamed after it stays apart.
    std::string describe(const ModelCase& c) {
        std::string text;
        for (const std::string& option : c.options)
            text += option + " ";
        return text.empty() ? "(no options)" : text;
    }

}

// One run without options gives the standard output to compare with. Each case then runs the same
// document with its own options, and neither that output nor the result document may differ; only
// the JSON may reflect the model.
TEST(StandardFigures, EveryModelLeavesTraceAndResultDocumentAsTheyAre) {
    Scratch scratch;
    const Outcome plain = quorvexVar({"--output", (scratch / "plain.txt").string(), example});
    ASSERT_EQ(plain.status, 0) << plain.err;
    for (const ModelCase& c : modelCases) {
        // The same two paths serve each case, so a run replaces the files of the one before.
        const fs::path result = scratch / "VaR.txt", out = scratch / "r.json";
        std::vector<std::string> args{"--output", result.string(), "--json", out.string()};
        // The case's options go in before the document, which is added last.
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(example);
        const Outcome run = quorvexVar(args);
        // ASSERT rather than EXPECT: the checks below read files that a failed run may not have
        // written, so the test stops here.
        ASSERT_EQ(run.status, 0) << describe(c) << run.err;
        EXPECT_EQ(run.out, plain.out) << describe(c);
        EXPECT_EQ(readFile(result), expectedResult()) << describe(c);

        // The script's exit status is the verdict on the schema; its own output is shown on
        // failure because it is the likeliest place to find the reason.
        const Outcome check = runProgram(
            QUORVEX_PYTHON, {QUORVEX_TEST_DIR "/validate-json.py", QUORVEX_SCHEMA, out.string()});
        EXPECT_EQ(check.status, 0) << describe(c) << ":\n" << check.out << check.err;

        const json j = readJson(out);
        const json& s = j["standard"];
        EXPECT_EQ(s["model"], c.model) << describe(c);
        EXPECT_EQ(s["covariance"], c.covariance) << describe(c);
        // The two sides must agree in both directions: lambda is null for the sample covariance
        // and set for the ewma rows.
        EXPECT_EQ(s["lambda"].is_null(), c.covariance == "sample") << describe(c);
        // Five prices per position give four returns, whichever model is used and whether or not
        // there is a backtest.
        EXPECT_EQ(s["observations"], 4) << describe(c);
        const double var = s["var"].get<double>();
        // The component VaRs must add up to the total VaR. The tolerance is relative: for a VaR of
        // 42.3357 the sum may be off by about 4.2e-8, which leaves room for rounding in the sum
        // and no more.
        double components = 0.0;
        for (const json& p : s["positions"])
            components += p["componentVaR"].get<double>();
        EXPECT_NEAR(components, var, 1e-9 * std::abs(var)) << describe(c);
        // Under a normal distribution the mean loss beyond the VaR cannot be less than the VaR
        // itself.
        if (c.model == "parametric") {
            EXPECT_GE(s["expectedShortfall"].get<double>(), var) << describe(c);
        }
        if (c.model == "cornish-fisher") {
            // the modified ES is defined, the standalone figures are not
            EXPECT_TRUE(s["expectedShortfall"].is_number() && s["undiversifiedVaR"].is_null());
        }
        // The expectation is derived from the options, so a new row in modelCases needs no extra
        // field: the backtest is null exactly when --backtest is not among them.
        const bool tested =
            std::find(c.options.begin(), c.options.end(), "--backtest") != c.options.end();
        EXPECT_EQ(j["backtest"].is_null(), !tested) << describe(c);
    }
}

TEST(StandardFigures, WorkedExampleHasTheTextbookFigures) {
    // the figures a textbook computation gives for the example: the VaR
    // agrees with the result document's, the others are the usual definitions
    Scratch scratch;
    // The JSON goes to the scratch folder with the result document, so nothing is written beside
    // the example.
    const Outcome run = quorvexVar({"-q", "--output", (scratch / "VaR.txt").string(), "--json",
                                    (scratch / "r.json").string(), example});
    ASSERT_EQ(run.status, 0) << run.err;
    const json s = readJson(scratch / "r.json")["standard"];
    // The tolerances are half a unit of the last digit given: 42.3357 has four decimals and allows
    // 0.00005, 48.50 has two and allows 0.005.
    EXPECT_NEAR(s["var"].get<double>(), 42.3357, 5e-5);
    EXPECT_NEAR(s["expectedShortfall"].get<double>(), 48.50, 5e-3);
    EXPECT_NEAR(s["undiversifiedVaR"].get<double>(), 147.76, 5e-3);
    // The benefit is the undiversified VaR less the VaR, 147.76 - 42.3357 = 105.4243. It takes the
    // wider tolerance because 147.76 is known to two decimals.
    EXPECT_NEAR(s["diversificationBenefit"].get<double>(), 147.76 - 42.3357, 5e-3);
    EXPECT_EQ(s["positions"][0]["productName"], "ALPHA");
    // Positions are read by index, so their order is part of what is checked. The JSON library
    // compares numbers by value, so 600 also matches 600.0.
    EXPECT_EQ(s["positions"][0]["value"], 600);
    EXPECT_EQ(s["positions"][1]["value"], 400);
}

// With 4 returns in the history a window may hold 2 or 3; 4 is the smallest that is too long, so
// it tests the upper limit exactly.
TEST(StandardFigures, WindowAsLongAsTheHistoryFailsBeforeAnythingIsWritten) {
    const std::string reason = "quorvex-var: the backtest window must hold at least 2 returns "
                               "and fewer than the 4 returns of the history, 4 given\n";
    // the same error whichever outputs are asked for, and the earlier result stays
    for (const char* output : {"", "--json", "--report"}) {
        Scratch scratch;
        const fs::path result = scratch / "VaR.txt", out = scratch / "r.out";
        // This text stands for a result from an earlier run. If the tool opened its output before
        // checking the window, the text would be lost and the check below would fail.
        writeFile(result, "earlier");
        std::vector<std::string> args{"-q", "--output", result.string(), "--backtest", "4"};
        // The empty string stands for a run with no further output; passing it on would hand the
        // tool an empty argument.
        if (*output)
            args.insert(args.end(), {output, out.string()});
        args.push_back(example);
        const Outcome run = quorvexVar(args);
        EXPECT_EQ(run.status, 1) << output;
        // The whole of standard error is compared, so a second message would fail the test as
        // well.
        EXPECT_EQ(run.err, reason) << output;
        EXPECT_EQ(readFile(result), "earlier") << output;
        EXPECT_FALSE(fs::exists(out)) << output;
    }
}

// A batch of two documents is compared with one single run for each, using the same model and
// window.
TEST(StandardFigures, BatchWritesTheJsonOfEachDocumentAsASingleRunWould) {
    Scratch scratch;
    fs::create_directories(scratch / "in");
    const std::string second = (scratch / "in/second.xml").string();
    // A copy of the example under another name: the contents agree, so both must give
    // expectedResult(), while the names keep their outputs apart.
    writeFile(second, exampleDocument());
    const Outcome batch = quorvexVar({"--output-dir", (scratch / "out").string(), "--json-dir",
                                      (scratch / "json").string(), "--model", "historical",
                                      "--backtest", "2", example, second});
    ASSERT_EQ(batch.status, 0) << batch.err;
    for (const std::string& name : {std::string("portfolio"), std::string("second")}) {
        const json j = readJson(scratch / "json" / (name + ".json"));
        // The JSON names the result document by the path built from the --output-dir argument,
        // with the document's extension replaced by .txt.
        EXPECT_EQ(j["resultDocument"], (scratch / "out" / (name + ".txt")).string());
        EXPECT_EQ(readFile(scratch / "out" / (name + ".txt")), expectedResult());

        const fs::path single = scratch / "single.json";
        // The document's path is taken from the batch's JSON, so the single run records the same
        // string and the "document" fields can be equal.
        const Outcome run = quorvexVar({"-q", "--output", (scratch / "VaR.txt").string(), "--json",
                                        single.string(), "--model", "historical", "--backtest", "2",
                                        j["document"].get<std::string>()});
        ASSERT_EQ(run.status, 0) << run.err;
        json alone = readJson(single);
        // The two runs write their results to different places, so this field must differ. Copying
        // it over lets the whole JSON be compared at once, including fields added later.
        alone["resultDocument"] = j["resultDocument"];
        EXPECT_EQ(j, alone) << name;
    }
}

// Each case edits the example with a regular expression and states the dates expected in the JSON.
TEST(StandardFigures, JsonDatesComeFromThePriceRowsOfTheFirstPosition) {
    Scratch scratch;
    // The JSON library turns a list of pairs that start with a string into an object, here with
    // the keys first and last.
    const json dated = {{"first", "2026-12-14"}, {"last", "2026-12-18"}};
    const struct {
        const char* pattern;
        const char* replacement;
        // asOf is the last date and range the first and last. testDates are those of the backtest:
        // a window of 2 of the 4 returns leaves 2 to test, the ones ending on the 17th and the
        // 18th. A null means that the field must be null in the JSON.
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
        // The replacement may refer to groups: the second case turns Position="ALPHA"
        // Date="2026-12-14" into Date="2026-12-14" Position="ALPHA". The first pattern can match
        // nothing but empty text and puts nothing in its place, so the example stays as it is.
        writeFile(document,
                  std::regex_replace(exampleDocument(), std::regex(c.pattern), c.replacement));
        const Outcome run = quorvexVar(
            {"--incremental", "--json", out.string(), "--backtest", "2", document.string()});
        // Undated prices are no error: the run must succeed in the last two cases too and just
        // leave the dates out.
        ASSERT_EQ(run.status, 0) << c.pattern << run.err;
        const json j = readJson(out);
        EXPECT_EQ(j["asOf"], c.asOf) << c.pattern;
        EXPECT_EQ(j["dataRange"], c.range) << c.pattern;
        EXPECT_EQ(j["backtest"]["dates"], c.testDates) << c.pattern;
    }
}

namespace {

    // Gives the example's two positions the currencies named; "USD" leaves a position as it was.
    std::string withCurrencies(const std::string& alpha, const std::string& beta) {
        std::string document = exampleDocument();
        // [^/]* cannot cross a slash, so a match starting at "ALPHA" stops short of the "/>" that
        // ends its element and cannot reach the currency of another. The group keeps the text
        // before the currency, and $1 puts it back.
        document = std::regex_replace(document, std::regex("(\"ALPHA\"[^/]*Currency=)\"USD\""),
                                      "$1\"" + alpha + "\"");
        return std::regex_replace(document, std::regex("(\"BETA\"[^/]*Currency=)\"USD\""),
                                  "$1\"" + beta + "\"");
    }

    // the JSON of a run of the options on a document's text, or the run's error
    json figuresOf(const Scratch& scratch, const std::string& document,
                   std::vector<std::string> options, Outcome* outcome = nullptr) {
        // Fixed names in the scratch folder: callers look for book.txt, book.json and the path of
        // book.xml in messages afterwards.
        writeFile(scratch / "book.xml", document);
        const fs::path out = scratch / "book.json";
        // The JSON of an earlier call must go first, or a test that a failed run wrote none would
        // find the old one. book.txt is not removed here.
        fs::remove(out);
        options.insert(options.end(), {"-o", (scratch / "book.txt").string(), "--json",
                                       out.string(), (scratch / "book.xml").string()});
        const Outcome run = quorvexVar(options);
        // Handed over for failed runs too, which is how callers get at the error. Without it a
        // failure shows only as the null JSON returned below.
        if (outcome)
            *outcome = run;
        // A failed run has no JSON to read, and readJson would throw on the missing file.
        return run.status == 0 ? readJson(out) : json();
    }

    // Expects the money figures of converted to be rate times those of plain, with a relative
    // tolerance of 1e-12. A rate of 1 asks for equal figures up to rounding.
    void expectScaled(const json& converted, const json& plain, double rate,
                      const std::string& what) {
        const json& a = converted["standard"];
        const json& b = plain["standard"];
        for (const char* figure : {"var", "expectedShortfall", "pnlVolatility"})
            EXPECT_NEAR(a[figure].get<double>(), rate * b[figure].get<double>(),
                        1e-12 * std::abs(rate * b[figure].get<double>()))
                << what << ": " << figure;
        // The loop runs over the positions of plain, and the two books must list them in the same
        // order.
        for (std::size_t i = 0; i < b["positions"].size(); ++i)
            EXPECT_NEAR(a["positions"][i]["value"].get<double>(),
                        rate * b["positions"][i]["value"].get<double>(),
                        1e-12 * std::abs(rate * b["positions"][i]["value"].get<double>()))
                << what;
    }

}

TEST(StandardFigures, SpotRatesConvertTheValuesAsGivenOrInverted) {
    Scratch scratch;
    // The example in USD without conversion is the yardstick for the books below.
    const json plain = figuresOf(scratch, exampleDocument(), {});
    EXPECT_EQ(plain["standard"]["fx"], nullptr);

    // a book in EUR at a constant rate is the same book in USD times the rate
    const json eur = figuresOf(scratch, withCurrencies("EUR", "EUR"), {"-q", "--fx", "spot"});
    // With 1.08 dollars to the euro, ALPHA's 600 becomes 648 and the VaR of 42.3357 about 45.7226.
    // A constant rate leaves the returns alone, so each figure grows by the same factor.
    expectScaled(eur, plain, 1.08, "EUR");
    EXPECT_EQ(eur["standard"]["fx"], (json{{"method", "spot"},
                                           {"rates", {{"EUR", 1.08}}},
                                           {"exchangeRateRisk", "not measured"}}));
    // the result document sums the amounts as they are
    EXPECT_EQ(readFile(scratch / "book.txt"), expectedResult());
    // The summary belongs to the unconverted amounts as well, so it is equal to that of the USD
    // book and not scaled.
    EXPECT_EQ(eur["summary"], plain["summary"]);

    // only USD -> JPY listed: JPY -> USD is its inverse
    const std::string jpy = std::regex_replace(withCurrencies("JPY", "JPY"),
                                               std::regex("From=\"GBP\" To=\"USD\" Value=\"1.27\""),
                                               "From=\"USD\" To=\"JPY\" Value=\"150\"");
    // 150 yen to the dollar makes each yen 1/150 of a dollar, so ALPHA's 600 becomes 4.
    expectScaled(figuresOf(scratch, jpy, {"--fx", "spot"}), plain, 1.0 / 150.0, "JPY");

    // one position converted, the other as it is
    const json mixed = figuresOf(scratch, withCurrencies("GBP", "USD"), {"--fx", "spot"});
    // ALPHA is worth 600 * 1.27 = 762 dollars. BETA is compared exactly, since no rate is applied
    // to it.
    EXPECT_NEAR(mixed["standard"]["positions"][0]["value"].get<double>(), 600 * 1.27, 1e-12);
    EXPECT_EQ(mixed["standard"]["positions"][1]["value"], 400.0);

    Outcome run;
    // The JSON returned is null here and is dropped; the status and the message are what count.
    figuresOf(scratch, withCurrencies("CAD", "USD"), {"--fx", "spot"}, &run);
    EXPECT_EQ(run.status, 1);
    // The replacement of currencies leaves the rates of the example alone, so the message still
    // counts 2 of them.
    EXPECT_NE(run.err.find("no exchange rate from CAD to USD (nor the reverse) among the 2 "
                           "exchange rates of the input"),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(fs::exists(scratch / "book.json"));
}

TEST(StandardFigures, SeveralCurrenciesWithoutConversionWarnOnceOrFailWithStrict) {
    Scratch scratch;
    // One text for both outcomes: as a warning it ends the line, and with --strict it gets a
    // suffix and loses the word warning.
    const std::string warning =
        "section \"Portfolio\": data row 1, cell 5 (currency): the positions are in EUR and USD "
        "and their amounts are summed unconverted in USD: give --fx spot or --fx-prices FILE to "
        "convert them";
    Outcome run;
    figuresOf(scratch, withCurrencies("EUR", "USD"), {}, &run);
    EXPECT_EQ(run.status, 0);
    // Comparing the whole of standard error shows that the warning comes once and nothing else
    // does.
    EXPECT_EQ(run.err,
              "quorvex-var: warning: " + (scratch / "book.xml").string() + ": " + warning + "\n");
    // Once the amounts are converted there is nothing to warn about.
    figuresOf(scratch, withCurrencies("EUR", "USD"), {"--fx", "spot"}, &run);
    EXPECT_EQ(run.err, "");
    // The runs above wrote book.txt and figuresOf does not remove it, so without this line the
    // last check would find the old file.
    fs::remove(scratch / "book.txt");
    figuresOf(scratch, withCurrencies("EUR", "USD"), {"--strict"}, &run);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "quorvex-var: " + (scratch / "book.xml").string() + ": " + warning +
                           " (an error with --strict)\n");
    EXPECT_FALSE(fs::exists(scratch / "book.txt"));
}

// A book with a position in EUR and a series of rates must give the same figures as a book in USD
// whose prices were multiplied by the rates beforehand.
TEST(StandardFigures, ARateSeriesAddsItsReturnsToThePositionsInItsCurrency) {
    Scratch scratch;
    const std::string dates[] = {"2026-12-14", "2026-12-15", "2026-12-16", "2026-12-17",
                                 "2026-12-18"};
    // The arrays run in step with dates: entry t of each belongs to dates[t].
    const double alpha[] = {104, 103, 101, 102, 100}, beta[] = {52, 50.5, 51, 49, 50};
    const double rate[] = {1.05, 1.07, 1.06, 1.09, 1.08};
    // inUsd starts as a copy of the header in prices, so prices must be declared before it.
    std::string fx = "Date,GBP,EUR\n", prices = "Date,ALPHA,BETA\n", inUsd = prices;
    for (std::size_t t = 0; t < 5; ++t) {
        // The GBP column is there to be ignored: no position is in GBP, and the rates expected
        // below name EUR alone. Six decimals from to_string are enough for these short inputs.
        fx += dates[t] + ",1.3," + std::to_string(rate[t]) + "\n";
        prices += dates[t] + "," + std::to_string(alpha[t]) + "," + std::to_string(beta[t]) + "\n";
        char row[64];
        // A product such as 104 * 1.05 may have no short decimal form; 17 significant digits bring
        // back the same double when read. Two such numbers take at most 24 characters each, so the
        // row fits in 64.
        std::snprintf(row, sizeof row, ",%.17g,%.17g\n", alpha[t] * rate[t], beta[t]);
        inUsd += dates[t] + row;
    }
    writeFile(scratch / "fx.csv", fx);
    writeFile(scratch / "prices.csv", prices);
    writeFile(scratch / "usd.csv", inUsd);
    // BETA's currency cell is left empty, and the comparison with the second book requires that it
    // counts as USD.
    writeFile(scratch / "eur-book.csv", "product,quantity,currency\nALPHA,100,EUR\nBETA,50,\n");
    writeFile(scratch / "usd-book.csv", "product,quantity\nALPHA,100\nBETA,50\n");
    // Takes the options by value because it appends to them. Each call overwrites r.json, and the
    // JSON is read before the next call.
    const auto figures = [&](const std::string& pricesFile, const std::string& book,
                             std::vector<std::string> options) {
        options.insert(options.end(),
                       {"--incremental", "--json", (scratch / "r.json").string(), "--prices",
                        (scratch / pricesFile).string(), "--positions", (scratch / book).string()});
        const Outcome run = quorvexVar(options);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        return readJson(scratch / "r.json");
    };
    for (const std::vector<std::string>& model :
         {std::vector<std::string>{}, {"--model", "historical"}, {"--ewma", "0.9"}}) {
        // A copy, so that model itself stays without --fx-prices for the run on dollar prices.
        std::vector<std::string> options = model;
        options.insert(options.end(), {"--fx-prices", (scratch / "fx.csv").string()});
        // the EUR position's prices times the rate, as a position in USD
        const json converted = figures("prices.csv", "eur-book.csv", options);
        const json priced = figures("usd.csv", "usd-book.csv", model);
        // The rate shown is the last of the series, 1.08 on 2026-12-18.
        EXPECT_EQ(converted["standard"]["fx"], (json{{"method", "series"},
                                                     {"rates", {{"EUR", 1.08}}},
                                                     {"exchangeRateRisk", "measured"}}));
        // The tool and this test may round the products differently, hence a comparison within
        // 1e-12 instead of an exact one.
        expectScaled(converted, priced, 1.0, "series");
    }

    // a date of the prices without its rate, and a currency without its column
    writeFile(scratch / "gap.csv", "Date,EUR\n2026-12-14,1\n2026-12-15,1\n2026-12-17,1\n"
                                   "2026-12-18,1\n");
    writeFile(scratch / "gbp-book.csv", "product,quantity,currency\nALPHA,100,GBP\n");
    // Both cases use the file without the 16th. The GBP book must be told of its missing column
    // and not of the missing date.
    for (const auto& [book, file, message] :
         {std::make_tuple("eur-book.csv", "gap.csv",
                          " has no rate on 2026-12-16, a date of the "
                          "prices"),
          std::make_tuple("gbp-book.csv", "gap.csv",
                          " has no column GBP: the positions in GBP "
                          "need its rates")}) {
        const Outcome run =
            quorvexVar({"--incremental", "--json", (scratch / "e.json").string(), "--fx-prices",
                        (scratch / file).string(), "--prices", (scratch / "prices.csv").string(),
                        "--positions", (scratch / book).string()});
        EXPECT_EQ(run.status, 1);
        // The message starts with the file of rates, not the prices or the book.
        EXPECT_EQ(run.err, "quorvex-var: " + (scratch / file).string() + message + "\n");
    }
}
