// The readers' trace of a single run: off by default, on standard output
// with --trace, in a file with --trace FILE.

#include "tool.hpp"

#include <gtest/gtest.h>

using namespace quorvex::test;

namespace {

    // a document of the corpus with the trace the reference walk prints for it
    const std::string corpusDocument = QUORVEX_CONFORMANCE_DIR "/run-indented.xml";
    // A function, so that the file is read inside a test, where a failure to open it is reported
    // as that test's failure.
    std::string corpusTrace() {
        return readFile(QUORVEX_CONFORMANCE_DIR "/run-indented.trace");
    }

}

TEST(Trace, OffByDefaultOnStandardOutputWithTheFlag) {
    Scratch scratch;
    const std::string result = (scratch / "VaR.txt").string();
    const Outcome plain = quorvexVar({"-o", result, corpusDocument});
    ASSERT_EQ(plain.status, 0) << plain.err;
    // Standard output carries nothing but the trace, so without the option it is empty.
    EXPECT_EQ(plain.out, "");
    EXPECT_EQ(plain.err, "");

    // before or after the document, and with --quiet, which is about warnings
    for (const auto& args :
         {std::vector<std::string>{"--trace", "-o", result, corpusDocument},
          std::vector<std::string>{"-o", result, corpusDocument, "--trace"},
          std::vector<std::string>{"--trace", corpusDocument, "-o", result},
          std::vector<std::string>{"-q", "--trace", "-o", result, corpusDocument}}) {
        const Outcome traced = quorvexVar(args);
        ASSERT_EQ(traced.status, 0) << traced.err;
        // In the third list the word after --trace is the sole candidate for the document, so it
        // is read as the input and the trace still goes to standard output.
        EXPECT_EQ(traced.out, corpusTrace()) << args.front();
        // Tracing must not alter the result, which is compared with the one kept beside the corpus
        // document.
        EXPECT_EQ(readFile(result), readFile(QUORVEX_CONFORMANCE_DIR "/run-indented.VaR.txt"));
    }
}

TEST(Trace, ToAFileWithTheSameBytesAndNothingOnStandardOutput) {
    Scratch scratch;
    const std::string result = (scratch / "VaR.txt").string();
    const std::string trace = (scratch / "run.trace").string();
    // Old content shows whether the file is replaced: appending would leave this text in front of
    // the trace.
    writeFile(trace, "an earlier trace");
    const Outcome run = quorvexVar({"--trace", trace, "-o", result, corpusDocument});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(readFile(trace), corpusTrace());

    // a failed run keeps its trace too: it shows what was read
    const std::string broken = (scratch / "broken.xml").string();
    // The element is never closed, so reading fails after it has begun.
    writeFile(broken, "<Portfolio>");
    // The form with = ties the name to the option, whatever follows.
    const Outcome failed = quorvexVar({"--trace=" + trace, "-o", result, broken});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, "");
    // The expected trace comes from a second failing run that prints it.
    EXPECT_EQ(readFile(trace), quorvexVar({"--trace", "-o", result, broken}).out);
}

// Each case pairs a command line with its exact message.
TEST(Trace, FileThatCollidesWithAnotherFileIsAUsageError) {
    Scratch scratch;
    const std::string result = (scratch / "VaR.txt").string();
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--trace", result, "-o", result, corpusDocument},
         "'" + result + "' is already the result document"},
        {{"--trace", corpusDocument, corpusDocument},
         "'" + corpusDocument + "' is the input document"},
        {{"--json", "a.json", "--trace", "a.json", corpusDocument},
         "'a.json' is already an output of the run"},
        {{"--trace=", corpusDocument}, "--trace needs a file name"},
        {{"--output-dir", "d", "--trace", corpusDocument},
         "--trace is for one document; a batch writes traces to --trace-dir"},
    };
    for (const auto& c : cases) {
        const Outcome run = quorvexVar(c.args);
        // Status 2 marks a command line that cannot be used, as against 1 for a run that failed.
        EXPECT_EQ(run.status, 2) << c.message;
        EXPECT_EQ(run.err, "quorvex-var: " + c.message + "\nTry 'quorvex-var --help'.\n");
    }
    // The first case names this file twice; its absence shows that the clash is found before
    // anything is opened for writing.
    EXPECT_FALSE(std::filesystem::exists(result));
}
