// The six operations the automation interface calls, and what a run
// keeps from one call to the next.

#include <support/support.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include <unistd.h>

using namespace quorvex;
using namespace quorvex::testing;
namespace fs = std::filesystem;

namespace {

    // Each test gets a fresh fixture, hence its own folder, calculator and captured trace. Members
    // are built in the order declared, so dir must stay before resultPath, and resultPath before
    // calculator.
    struct Facade : ::testing::Test {
        TempDir dir;
        std::string resultPath = dir.file("VaR.txt");
        // Giving the path here keeps the results in the test's own folder instead of at the fixed
        // path.
        CVaR calculator{resultPath};
        Console console;
        void SetUp() override { console.attach(calculator); }
    };

    // Runs the body with the folder as the working directory.
    template <class F> void inFolder(const fs::path& folder, F&& body) {
        // The working directory belongs to the whole process, so it has to be put back or later
        // tests would resolve relative paths against this test's folder.
        const fs::path previous = fs::current_path();
        fs::current_path(folder);
        body();
        fs::current_path(previous);
    }

}

TEST_F(Facade, ParametricVaRWritesAndNamesTheDocument) {
    // The starting text proves that the call really fills its second argument on success.
    std::wstring given = L"untouched";
    EXPECT_EQ(calculator.ParametricVaR(wide(dir.write("doc.xml", workedExample())), given), 0);
    EXPECT_EQ(given, wide(resultPath));
    EXPECT_EQ(calculator.resultFileName, resultPath);
    EXPECT_EQ(calculator.lastError(), "");
    // The whole document is compared with the one stored in the source tree, so a change in its
    // layout fails here just as a changed figure does.
    EXPECT_EQ(readFile(resultPath),
              readFile(std::string(QUORVEX_SOURCE_DIR) + "/examples/worked/expected-VaR.txt"));
    EXPECT_EQ(CVaR::fixedResultPath(), "/tmp/VaR.txt");
}

// The two analysis entries show that the computation ran in full; what is left out is the file,
// and with it the recorded file name.
TEST_F(Facade, IncrementalVaRComputesButWritesNothing) {
    EXPECT_EQ(calculator.Incremental_VaR(wide(dir.write("doc.xml", workedExample()))), 0);
    EXPECT_FALSE(fs::exists(resultPath));
    EXPECT_EQ(calculator.analysis.size(), 2u);
    EXPECT_EQ(calculator.resultFileName, "");
}

TEST_F(Facade, FailedRunReportsAndKeepsTheEarlierDocument) {
    std::wstring given;
    // Fatal on failure, since the rest compares against the document this run writes.
    ASSERT_EQ(calculator.ParametricVaR(wide(dir.write("good.xml", workedExample())), given), 0);
    const std::string earlier = readFile(resultPath);
    // Drops the trace of the good run, so that the ending checked below can come only from the
    // failing one.
    console.text.clear();

    std::wstring second = L"untouched";
    // Two prices give a single return, and a sample covariance with divisor N - 1 needs at least
    // two.
    const std::string shortHistory = document(
        parameters("10", "99") + portfolio({position("A", "1", "1")}) + prices("2", {{"1", "2"}}));
    EXPECT_EQ(calculator.ParametricVaR(wide(dir.write("bad.xml", shortHistory)), second), 1);
    EXPECT_EQ(second, L"untouched");
    EXPECT_EQ(calculator.lastError(), "sample number <=1, unsufficient");
    // The notice is 14 characters long, newline included, so this looks at the very end of the
    // trace, after whatever the run wrote before failing.
    EXPECT_EQ(console.text.substr(console.text.size() - 14), "unknown error\n");
    EXPECT_EQ(readFile(resultPath), earlier);

    EXPECT_EQ(calculator.Incremental_VaR(wide(dir.file("missing.xml"))), 1);
    EXPECT_NE(calculator.lastLoadError().find("missing.xml"), std::string::npos);
}

// The computation itself has valid input; the result's folder does not exist, so the write is what
// fails. The file name is recorded only after a successful write and stays empty here.
TEST_F(Facade, FailedWriteIsAFailure) {
    CVaR blocked(dir.file("no-such-folder/VaR.txt"));
    blocked.setConsole({});
    std::wstring given;
    EXPECT_EQ(blocked.ParametricVaR(wide(dir.write("doc.xml", workedExample())), given), 1);
    EXPECT_NE(blocked.lastError().find("no-such-folder/VaR.txt"), std::string::npos);
    EXPECT_EQ(blocked.resultFileName, "");
}

// One calculator goes through the whole table, so the kind reported must belong to the latest call
// and not linger from the one before.
TEST_F(Facade, EachFailureSaysWhatKindItIs) {
    using Failure = CVaR::Failure;
    const std::string shortHistory = document(
        parameters("10", "99") + portfolio({position("A", "1", "1")}) + prices("2", {{"1", "2"}}));
    struct Case {
        const char* what;
        std::string path;
        Failure kind;
    };
    // Building the table also writes the input files. A path that does not exist counts as
    // missingFile even when its folder is absent too, while a folder given as the document exists
    // and therefore fails as a load.
    const std::vector<Case> cases = {
        {"a computed document", dir.write("good.xml", workedExample()), Failure::none},
        {"no path", "", Failure::noPath},
        {"a missing file", dir.file("missing.xml"), Failure::missingFile},
        {"a missing folder", dir.file("no-folder/missing.xml"), Failure::missingFile},
        {"a malformed document", dir.write("broken.xml", "<VaRDocument><Portfolio>"),
         Failure::load},
        {"a folder for a document", dir.file(""), Failure::load},
        {"a history too short", dir.write("short.xml", shortHistory), Failure::compute},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::wstring given;
        EXPECT_EQ(calculator.ParametricVaR(wide(c.path), given), c.kind == Failure::none ? 0 : 1);
        EXPECT_EQ(calculator.lastFailure(), c.kind) << calculator.lastError();
        // The system's error number is set for failed writes; the successful run and the other
        // kinds of failure leave it at 0.
        EXPECT_EQ(calculator.lastWriteError(), 0u);
    }
    std::wstring given;
    EXPECT_EQ(calculator.Incremental_VaR(L""), 1);
    EXPECT_EQ(calculator.lastError(), "no document path given");

    CVaR blocked(dir.file("no-such-folder/VaR.txt"));
    blocked.setConsole({});
    // Reads the good.xml that the table above wrote, so the result path is the only thing wrong.
    // ENOENT is the system's answer to the absent folder.
    EXPECT_EQ(blocked.ParametricVaR(wide(dir.file("good.xml")), given), 1);
    EXPECT_EQ(blocked.lastFailure(), Failure::write);
    EXPECT_EQ(blocked.lastWriteError(), static_cast<unsigned long>(ENOENT));
}

TEST_F(Facade, RunsAreIndependentButParametersCarryOver) {
    const std::string path = dir.write("doc.xml", workedExample());
    std::wstring given;
    calculator.ParametricVaR(wide(path), given);
    const std::string first = readFile(resultPath);
    // make_tuple copies both tables, so the comparison after the second run is against a snapshot
    // and not against the live members.
    const auto tables = std::make_tuple(calculator.portfolioTable, calculator.priceTable);
    calculator.ParametricVaR(wide(path), given);
    EXPECT_EQ(readFile(resultPath), first);
    // Equal tables show that a run rebuilds them; appending would have doubled their content.
    EXPECT_EQ(std::make_tuple(calculator.portfolioTable, calculator.priceTable), tables);

    // no parameter section: the holding period of 10 stays; one position
    const std::string other =
        dir.write("other.xml", document(portfolio({position("A", "6", "100")}) +
                                        prices("5", {{"100", "102", "101", "103", "104"}})));
    // This document holds one position, so entries left over from the two of the worked example
    // would show in the sizes below.
    calculator.ParametricVaR(wide(other), given);
    EXPECT_EQ(calculator.parameters.holdingPeriod, 10.0);
    EXPECT_EQ(calculator.analysis.size(), 1u);
    EXPECT_EQ(calculator.portfolioTable.size(), 2u);
}

TEST_F(Facade, LoadersReadTheFixedDocumentAndChangeNoResult) {
    const std::string path = dir.write("doc.xml", workedExample());
    std::wstring given;
    // The loaders take no path and look for XML.xml in the working directory, which is why the
    // calls run inside the test's folder.
    inFolder(dir.path(), [&] {
        // With no XML.xml there yet, the loaders still return 0, leave the price table empty and
        // write nothing to the trace.
        EXPECT_EQ(calculator.Historical_Price_Data(), 0);
        EXPECT_EQ(calculator.Portfolio_Data(), 0);
        EXPECT_TRUE(calculator.priceTable.empty());
        EXPECT_EQ(console.text, "");

        dir.write("XML.xml", workedExample());
        EXPECT_EQ(calculator.Historical_Price_Data(), 0);
        EXPECT_EQ(calculator.Portfolio_Data(), 0);
        EXPECT_EQ(calculator.dayCount, 5.0);
        EXPECT_EQ(calculator.positionCount, 2.0);
        // One more than 2 positions times 5 days.
        EXPECT_EQ(calculator.priceTable.size(), 11u);
    });
    EXPECT_EQ(calculator.Marginal_VaR(), 0);
    EXPECT_EQ(calculator.ParamVaR(), 0);
    EXPECT_EQ(calculator.ParametricVaR(wide(path), given), 0);
    // Still 11: the run starts its tables afresh and does not add to what the loaders had read.
    EXPECT_EQ(calculator.priceTable.size(), 11u);
    EXPECT_EQ(readFile(resultPath),
              readFile(std::string(QUORVEX_SOURCE_DIR) + "/examples/worked/expected-VaR.txt"));
}

// The name holds characters of two and three UTF-8 bytes. It is widened for the call and must come
// back as the same bytes, or the file would not be found.
TEST_F(Facade, PathOutsideAsciiReachesTheReadersWhole) {
    const std::string path = dir.write("d\xC3\xA9p\xC3\xB4t \xE2\x82\xAC.xml", workedExample());
    std::wstring given;
    EXPECT_EQ(calculator.ParametricVaR(wide(path), given), 0) << calculator.lastLoadError();
    EXPECT_EQ(calculator.analysis.size(), 2u);
}

TEST_F(Facade, DocumentThatDoesNotLoadIsTheOnlyCause) {
    struct Case {
        std::string document;
        std::string error;
    };
    // The first error is complete, the second only a beginning: it ends after the line number, and
    // the parser's own wording follows.
    const Case cases[] = {
        {dir.file("missing.xml"), "cannot load " + dir.file("missing.xml") + ": File not found"},
        {dir.write("broken.xml", "<R><Portfolio></R>"),
         "cannot load " + dir.file("broken.xml") + ":1: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.document);
        console.text.clear();
        std::wstring given;
        EXPECT_EQ(calculator.ParametricVaR(wide(c.document), given), 1);
        // rfind with position 0 can match only at the start, so this asks whether the error begins
        // with the expected text.
        EXPECT_EQ(calculator.lastError().rfind(c.error, 0), 0u) << calculator.lastError();
        // A run that went on computing after the failed load could add an error of its own; the
        // load error must stand alone.
        EXPECT_EQ(calculator.lastError().find("sampleWeight"), std::string::npos);
        EXPECT_EQ(console.text, "unknown error\n") << "no trace of a document that did not load";
        EXPECT_FALSE(fs::exists(resultPath));
    }
}

TEST_F(Facade, ConsoleThatFailsEndsTheRunWithItsReason) {
    const std::string path = dir.write("doc.xml", workedExample());
    struct Case {
        const char* name;
        ConsoleWriter console;
        const char* error;
    };
    // The reason is quoted when the thrown object is a standard exception. A thrown 42 has no
    // text, so the message stops short, and bad_alloc is reported as lack of memory and not as a
    // trace failure.
    const Case cases[] = {
        {"throws", [](std::string_view) { throw std::runtime_error("pipe closed"); },
         "cannot write the trace: pipe closed"},
        {"throws something else", [](std::string_view) { throw 42; }, "cannot write the trace"},
        {"runs out of memory", [](std::string_view) { throw std::bad_alloc(); },
         "out of memory while computing "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new calculator for each case keeps the errors apart. They share one result path, so a
        // file written by any of them would be noticed.
        CVaR failing(resultPath);
        failing.setConsole(c.console);
        std::wstring given;
        EXPECT_EQ(failing.ParametricVaR(wide(path), given), 1);
        EXPECT_EQ(failing.lastError().rfind(c.error, 0), 0u) << failing.lastError();
        EXPECT_FALSE(fs::exists(resultPath));
    }
    // a console that fails only on the last of the four walks
    std::size_t pieces = 0;
    CVaR late(resultPath);
    late.setConsole([&pieces](std::string_view text) {
        // The failure notice throws at once and is not counted, since || skips the increment. The
        // other pieces are counted, and the fourth throws.
        if (text == "unknown error\n" || ++pieces == 4)
            throw std::runtime_error("full");
    });
    std::wstring given;
    EXPECT_EQ(late.ParametricVaR(wide(path), given), 1);
    // Writing the failure notice throws as well, yet the run still ends with 1 and a single,
    // unrepeated reason.
    EXPECT_EQ(late.lastError(), "cannot write the trace: full");
}
