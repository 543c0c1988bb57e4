// Batches: many documents, one result document each, failures by file.

#include "tool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>

using namespace quorvex::test;
namespace fs = std::filesystem;

namespace {

    // The text is split at each newline, and a final newline adds no empty entry, so the size is
    // the number of messages. Empty text gives an empty vector.
    std::vector<std::string> lines(const std::string& text) {
        std::vector<std::string> out;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }

    // The names come without their folder, and subfolders are not entered. A folder that does not
    // exist makes directory_iterator throw, which fails the test that asked for it.
    std::vector<std::string> filesIn(const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        // directory_iterator gives no fixed order. The sort compares characters, so book10.txt
        // comes before book2.txt, and an expected list must be sorted the same way before it is
        // compared.
        std::sort(names.begin(), names.end());
        return names;
    }

    //! documents of several holding periods, so that each has results of its own
    std::vector<std::string> writeBook(const Scratch& scratch, int count) {
        fs::create_directories(scratch / "in");
        std::vector<std::string> documents;
        for (int i = 1; i <= count; ++i) {
            // Document i is the worked example with a holding period of i, so document 10 has 10
            // replaced by 10 and stays the example itself. The first test relies on that to
            // compare book10 with the known result.
            const fs::path doc = scratch / ("in/book" + std::to_string(i) + ".xml");
            writeFile(doc,
                      std::regex_replace(exampleDocument(), std::regex("<VaRHoldingPeriod>10<"),
                                         "<VaRHoldingPeriod>" + std::to_string(i) + "<"));
            documents.push_back(doc.string());
        }
        return documents;
    }

}

TEST(Batch, EachDocumentGetsTheResultOfItsOwnRunAndFailuresAreNamed) {
    Scratch scratch;
    std::vector<std::string> documents = writeBook(scratch, 12);
    const std::string broken = (scratch / "in/broken.xml").string();
    const std::string level = (scratch / "in/level.xml").string();
    writeFile(broken, "<VaRDocument><Portfolio>");
    writeFile(level, std::regex_replace(exampleDocument(), std::regex("<VaRConfidenceLevel>99<"),
                                        "<VaRConfidenceLevel>0<"));
    // The broken document goes in after book3 and the other failing one at the end, so good
    // documents come both before and after a failure. With the twelve books that makes the 14 of
    // the summary line.
    documents.insert(documents.begin() + 3, broken);
    documents.push_back(level);
    fs::create_directories(scratch / "out");
    writeFile(scratch / "out/level.txt", "earlier");

    // With four jobs the documents may finish in any order, so nothing below relies on the order
    // of the messages, apart from the summary coming last.
    std::vector<std::string> args{"--output-dir", (scratch / "out").string(), "--jobs", "4"};
    args.insert(args.end(), documents.begin(), documents.end());
    const Outcome run = quorvexVar(args);

    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "") << "a batch prints no trace";
    std::vector<std::string> err = lines(run.err);
    // Two failures, one warning and the summary make four lines. This is an ASSERT because the
    // checks below index into the vector.
    ASSERT_EQ(err.size(), 4u) << run.err;
    EXPECT_EQ(err.back(), "quorvex-var: 2 of 14 documents failed");
    err.pop_back();
    // Sorting makes the indexes below fixed: broken.xml comes before level.xml in the same folder,
    // and a path that begins with '/' sorts before the word "warning".
    std::sort(err.begin(), err.end());
    // A result of 0 from rfind with position 0 means that the line starts with the text. What the
    // parser says after the line number is left open.
    EXPECT_EQ(err[0].rfind("quorvex-var: " + broken + ": cannot load " + broken + ":1: ", 0), 0u)
        << err[0];
    EXPECT_EQ(err[1], "quorvex-var: " + level +
                          ": InverseCumulativeNormal(0) undefined: must be 0 < x < 1");
    // the level of 0 is also the input warning it reads as, before its failure
    EXPECT_EQ(err[2].rfind("quorvex-var: warning: " + level +
                               ": section \"GetVarParam\": header \"VaRConfidenceLevel\": ",
                           0),
              0u)
        << err[2];

    // the failed document's earlier result is left whole, the broken one gets none
    EXPECT_EQ(readFile(scratch / "out/level.txt"), "earlier");
    EXPECT_FALSE(fs::exists(scratch / "out/broken.txt"));
    std::vector<std::string> expected{"level.txt"};
    // The list is built in number order and then sorted as text, to match the order that filesIn
    // returns.
    for (int i = 1; i <= 12; ++i)
        expected.push_back("book" + std::to_string(i) + ".txt");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(filesIn(scratch / "out"), expected) << "only result documents, no trace";

    // each result is the one a run of that document alone gives
    for (int i = 1; i <= 12; ++i) {
        const std::string name = "book" + std::to_string(i);
        const fs::path alone = scratch / (name + "-alone.txt");
        // The run alone writes outside the batch's output folder, whose listing was checked above,
        // and must succeed before its file is worth comparing.
        ASSERT_EQ(quorvexVar({"-q", "--output", alone.string(),
                              (scratch / ("in/" + name + ".xml")).string()})
                      .status,
                  0);
        EXPECT_EQ(readFile(scratch / ("out/" + name + ".txt")), readFile(alone)) << name;
    }
    EXPECT_EQ(readFile(scratch / "out/book10.txt"), expectedResult());
}

TEST(Batch, TraceFolderHoldsTheTraceOfEachDocument) {
    Scratch scratch;
    std::vector<std::string> documents = writeBook(scratch, 3);
    const std::string broken = (scratch / "in/broken.xml").string();
    writeFile(broken, "not a document");
    documents.push_back(broken);

    std::vector<std::string> args{"--output-dir", (scratch / "out").string(), "--trace-dir",
                                  (scratch / "traces").string()};
    args.insert(args.end(), documents.begin(), documents.end());
    const Outcome run = quorvexVar(args);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.out, "");
    // The document that fails to load is in the list too: its trace file must exist, with what was
    // traced up to the failure.
    EXPECT_EQ(
        filesIn(scratch / "traces"),
        (std::vector<std::string>{"book1.trace", "book2.trace", "book3.trace", "broken.trace"}));
    for (const std::string& doc : documents) {
        // With --trace a single run prints its trace on standard output, which must equal the
        // batch's file byte for byte. The status is not checked here, because the last document is
        // the broken one and fails alone as well.
        const Outcome alone =
            quorvexVar({"--trace", "--output", (scratch / "alone.txt").string(), doc});
        const std::string trace = fs::path(doc).stem().string() + ".trace";
        EXPECT_EQ(readFile(scratch / ("traces/" + trace)), alone.out) << trace;
    }
}

TEST(Batch, SucceedsQuietlyOnOneThread) {
    Scratch scratch;
    // Neither "new" nor "folder" exists yet, so the run has to create both levels itself.
    std::vector<std::string> args{"--output-dir", (scratch / "new/folder").string(), "-j", "1"};
    for (const std::string& doc : writeBook(scratch, 3))
        args.push_back(doc);
    const Outcome run = quorvexVar(args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(filesIn(scratch / "new/folder"),
              (std::vector<std::string>{"book1.txt", "book2.txt", "book3.txt"}));
}

TEST(Batch, OutputFolderThatCannotBeMadeStopsBeforeAnyRun) {
    Scratch scratch;
    // A plain file takes the name of the output folder, so no folder can be created there. The
    // last check of the test reads it back to see that it was not replaced.
    writeFile(scratch / "taken", "a file, not a folder");
    std::vector<std::string> args{"--output-dir", (scratch / "taken").string()};
    for (const std::string& doc : writeBook(scratch, 2))
        args.push_back(doc);
    const Outcome run = quorvexVar(args);
    EXPECT_EQ(run.status, 1);
    // Only the start of the message is compared, since the reason after the colon comes from
    // elsewhere and may be worded differently.
    EXPECT_EQ(run.err.rfind("quorvex-var: cannot create the folder " +
                                (scratch / "taken").string() + ": ",
                            0),
              0u)
        << run.err;
    EXPECT_EQ(readFile(scratch / "taken"), "a file, not a folder");
}
