// The run's JSON written as it goes: the text is the serializer's own
// layout of what it holds, whatever the run, and reaches its file in
// pieces of bounded size, as the result document does.

#include "tool.hpp"

#include <json/json.hpp>

#include <calculator/pool.hpp>
#include <calculator/results.hpp>
#include <calculator/standard.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <json/cents.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string_view>
#include <vector>

using namespace quorvex::test;
namespace fs = std::filesystem;

namespace {

    using ordered = nlohmann::ordered_json;

    /* What one dump of the whole document gives for the text's content:
       the same bytes when the text was laid out as the serializer lays
       out a whole document, members in the same order.
    */
    std::string serialised(const std::string& text) {
        return ordered::parse(text).dump(2, ' ', false, ordered::error_handler_t::replace) + "\n";
    }

    const std::string example = QUORVEX_EXAMPLE_DIR "/portfolio.xml";

    //! the worked example with a first product name that needs escapes and is not ASCII
    std::string oddNames() {
        std::string text = exampleDocument();
        const std::string from = "\"ALPHA\"", to = "\"A&quot;\\ &#xE9;&#x4E2D;\"";
        for (std::size_t at = text.find(from); at != std::string::npos;
             at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
        return text;
    }

    struct JsonRun {
        const char* what;
        std::vector<std::string> options; // DOCUMENT stands for the document written
        std::string document;             // empty: the worked example as it is
    };

}

TEST(JsonText, IsTheSerializersLayoutOfWhatItHolds) {
    Scratch scratch;
    const std::string prices = QUORVEX_EXAMPLE_DIR "/prices.csv";
    const std::string positions = QUORVEX_EXAMPLE_DIR "/positions.csv";
    const JsonRun runs[] = {
        {"default", {}, {}},
        {"every model", {"--model", "all"}, {}},
        {"backtest", {"--backtest", "2", "--test-period", "1"}, {}},
        {"historical, backtest", {"--model", "historical", "--backtest", "3"}, {}},
        {"EWMA", {"--ewma", "0.94"}, {}},
        {"shrinkage, mean", {"--covariance", "shrinkage", "--mean"}, {}},
        {"spot conversion", {"--fx", "spot"}, {}},
        {"names with escapes", {"--model", "all"}, oddNames()},
        {"CSV, every model", {"--prices", prices, "--positions", positions, "--model", "all"}, {}},
    };
    for (const JsonRun& run : runs) {
        SCOPED_TRACE(run.what);
        std::vector<std::string> args{"-q", "--output", (scratch / "VaR.txt").string(), "--json",
                                      (scratch / "r.json").string()};
        args.insert(args.end(), run.options.begin(), run.options.end());
        if (std::find(args.begin(), args.end(), "--prices") == args.end()) {
            std::string document = example;
            if (!run.document.empty()) {
                document = (scratch / "doc.xml").string();
                writeFile(document, run.document);
            }
            args.push_back(document);
        }
        const Outcome file = quorvexVar(args);
        ASSERT_EQ(file.status, 0) << file.err;
        const std::string text = readFile(scratch / "r.json");
        EXPECT_EQ(text, serialised(text));

        // standard output is written into, not staged: the same bytes
        const auto json = std::find(args.begin(), args.end(), "--json") + 1;
        *json = "-";
        const Outcome out = quorvexVar(args);
        ASSERT_EQ(out.status, 0) << out.err;
        EXPECT_EQ(out.out, text);
    }
}

TEST(JsonText, ReachesTheSinkInBoundedPiecesWithTheWholeTextsBytes) {
    // a book of 3,000 positions, its JSON several hundred kilobytes
    quorvex::Inputs inputs;
    const std::size_t n = 3000, observations = 6;
    inputs.returns = quorvex::ReturnMatrix(n, observations);
    for (std::size_t i = 0; i < n; ++i) {
        inputs.names.push_back("P" + std::to_string(i));
        inputs.values.push_back(100.0 + double(i % 7));
        inputs.oldestPrices.push_back(10.0);
        for (std::size_t t = 0; t < observations; ++t)
            inputs.returns(i, t) = 0.01 * std::sin(double(i * observations + t));
    }
    inputs.holdingPeriod = 10.0;
    inputs.confidenceLevel = 99.0;
    inputs.currency = "USD";
    quorvex::Results results = quorvex::compute(inputs);
    quorvex::StandardOptions options;
    quorvex::StandardFigures standard = quorvex::standardFigures(inputs, options);
    // names are whatever bytes the input held: control characters, invalid UTF-8
    results.rows[1].productName = "tab\tone\x01 bad\xff end";
    standard.positions[2].productName = "quote\" back\\ \xc3";
    const quorvex::RunInfo run{"book.xml", std::string("VaR.txt")};
    const quorvex::DocumentSettings settings{1000.0, "Parametric"};

    const std::vector<quorvex::StandardFigures> models{standard};
    quorvex::JsonSources sources{inputs, results, standard};
    sources.run = run;
    sources.settings = settings;
    sources.models = &models;

    std::string streamed;
    std::size_t pieces = 0, largest = 0;
    quorvex::writeResultJson(
        [&](std::string_view piece) {
            ++pieces;
            largest = std::max(largest, piece.size());
            streamed += piece;
        },
        sources);
    EXPECT_GT(streamed.size(), std::size_t(1) << 20);
    EXPECT_GT(pieces, 10u);
    EXPECT_LT(largest, (std::size_t(1) << 16) + 4096);
    EXPECT_EQ(streamed, quorvex::resultJson(sources));
    EXPECT_EQ(streamed, serialised(streamed));
    const ordered parsed = ordered::parse(streamed);
    EXPECT_EQ(parsed["positions"][1]["productName"], "tab\tone\x01 bad\xef\xbf\xbd end");
    EXPECT_EQ(parsed["models"]["parametric"]["positions"][2]["productName"],
              "quote\" back\\ \xef\xbf\xbd");
    EXPECT_EQ(parsed["positions"].size(), n);

    // a sink that fails ends the writing with its error, whichever thread meets it
    for (const std::size_t threads : {1u, 4u}) {
        quorvex::ThreadScope scope(threads);
        std::size_t taken = 0;
        EXPECT_THROW(quorvex::writeResultJson(
                         [&taken](std::string_view) {
                             if (++taken == 5)
                                 throw std::runtime_error("the disk is full");
                         },
                         sources),
                     std::runtime_error)
            << threads << " threads";
        EXPECT_EQ(taken, 5u) << "no piece after the failure, " << threads << " threads";
    }

    // the result document goes the same way
    std::string document;
    largest = 0;
    quorvex::writeResultDocument(
        [&](std::string_view piece) {
            largest = std::max(largest, piece.size());
            document += piece;
        },
        results);
    EXPECT_GT(document.size(), std::size_t(1) << 18);
    EXPECT_LT(largest, (std::size_t(1) << 16) + 4096);
    EXPECT_EQ(document, quorvex::resultDocument(results));
}

// Figures rounded to cents are written from their whole number of cents:
// the text must be the serializer's own for the double c / 100.
TEST(JsonText, CentsFiguresHaveTheSerializersDigits) {
    const auto expectSerializers = [](std::uint64_t cents) {
        char ours[64], theirs[64];
        const std::string_view made(
            ours, static_cast<std::size_t>(quorvex::detail::centsText(ours, cents) - ours));
        const double value = static_cast<double>(cents) / 100.0;
        const std::string_view serialised(
            theirs, static_cast<std::size_t>(
                        nlohmann::detail::to_chars(theirs, theirs + 64, value) - theirs));
        ASSERT_EQ(made, serialised) << cents;
    };
    std::vector<std::uint64_t> cases{1,
                                     5,
                                     9,
                                     10,
                                     11,
                                     50,
                                     99,
                                     100,
                                     101,
                                     110,
                                     999,
                                     1000,
                                     1001,
                                     12345,
                                     99999,
                                     100000,
                                     123456789,
                                     4503599627370495,
                                     99999999999999,
                                     10000000000001,
                                     1ull << 40,
                                     (1ull << 44) + 1};
    for (std::uint64_t power = 1; power < 100000000000000; power *= 10)
        for (std::uint64_t near : {power - 1, power, power + 1, 25 * power, 5 * power - 1})
            if (near > 0 && near < 100000000000000)
                cases.push_back(near);
    for (std::uint64_t c : cases)
        if (static_cast<double>(c) < quorvex::detail::centsBound)
            expectSerializers(c);
    // random cents of every magnitude the shortcut takes
    std::mt19937_64 random(20261221);
    for (int k = 0; k < 1000000; ++k) {
        std::uint64_t bound = 10;
        for (int digits = 1 + static_cast<int>(random() % 14); digits > 1; --digits)
            bound *= 10;
        expectSerializers(1 + random() % (bound - 1));
    }
}
