// The command line of quorvex-var: usage errors, help, version, man page.

#include "tool.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <set>

using namespace quorvex::test;

namespace {

    // One bad command line with the message it must give. "@result" in either field stands for the
    // path of the scratch result document, which is only known once the test has made its folder.
    struct UsageCase {
        std::vector<std::string> args;
        std::string message; // the first line on standard error
    };

    // GoogleTest prints a parameter through this operator when a case fails, and finds it because
    // it lives in the same namespace as the type. The brackets keep an empty argument visible: the
    // arguments --output, "" and a.xml print as [--output] [] [a.xml].
    std::ostream& operator<<(std::ostream& out, const UsageCase& c) {
        for (const std::string& a : c.args)
            out << '[' << a << "] ";
        return out;
    }

    class UsageErrors : public ::testing::TestWithParam<UsageCase> {};

}

// Runs one bad command line in its own scratch folder and compares both output streams in full, so
// an extra warning fails the test as surely as a wrong message.
TEST_P(UsageErrors, ExitWithStatusTwoAndNameTheProblem) {
    const UsageCase& c = GetParam();
    Scratch scratch;
    const std::string result = (scratch / "VaR.txt").string();
    // The parameter is a const reference owned by GoogleTest, so the placeholders are filled in on
    // a copy.
    std::vector<std::string> args = c.args;
    // Only an argument that is exactly "@result" is replaced. Written as "--output=@result" it
    // would reach the tool unchanged.
    for (std::string& a : args)
        if (a == "@result")
            a = result;
    std::string message = c.message;
    // Replaces the first placeholder only; 7 is the length of "@result". A message that named the
    // path twice would keep the second one as it stands.
    if (const auto at = message.find("@result"); at != std::string::npos)
        message.replace(at, 7, result);
    const Outcome run = quorvexVar(args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "quorvex-var: " + message + "\nTry 'quorvex-var --help'.\n");
    // This check has force in the cases that hand the tool the scratch path. There the tool knows
    // where to write and must still refuse before it opens the file.
    EXPECT_FALSE(std::filesystem::exists(result)) << "a usage error wrote a result document";
}

// The test creates none of the documents named here, so each message has to come from the
// arguments alone. Several cases also fix which complaint wins: "-o" by itself reports the lacking
// file name, not the lacking document. The overwrite case works on derived names: with the folder
// d, the document d/x.txt would give the output d/x.txt, which is the document itself.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, UsageErrors,
    ::testing::Values(
        UsageCase{{}, "no document given"}, UsageCase{{"--quiet"}, "no document given"},
        UsageCase{{"--bogus", "a.xml"}, "unknown option --bogus"},
        UsageCase{{"-qx", "a.xml"}, "unknown option -x"},
        UsageCase{{"a.xml", "b.xml"}, "only one document can be given"},
        UsageCase{{"--", "a.xml", "b.xml"}, "only one document can be given"},
        UsageCase{{"a.xml", "--output"}, "--output needs a file name"},
        UsageCase{{"-o"}, "--output needs a file name"},
        UsageCase{{"--output=", "a.xml"}, "--output needs a file name"},
        UsageCase{{"--output", "", "a.xml"}, "--output needs a file name"},
        UsageCase{{"--json", "", "a.xml"}, "--json needs a file name"},
        UsageCase{{"a.xml", "--report"}, "--report needs a file name"},
        UsageCase{{"--output-dir="}, "--output-dir needs a folder name"},
        UsageCase{{"--output-dir", "d", "--jobs", "0", "a.xml"},
                  "--jobs needs a positive whole number"},
        UsageCase{{"--output-dir", "d", "-j", "x", "a.xml"},
                  "--jobs needs a positive whole number"},
        UsageCase{{"--trace-dir", "t", "a.xml"},
                  "--trace-dir is for batches: give --output-dir too"},
        UsageCase{{"--output-dir", "d", "--output", "@result", "a.xml"},
                  "--output names one result document; a batch writes to --output-dir"},
        UsageCase{{"--output-dir", "d", "--incremental", "a.xml"},
                  "--incremental writes no result document; it cannot go with --output-dir"},
        UsageCase{{"--output-dir", "d", "--json", "j.json", "a.xml"},
                  "--json takes a single document, not a batch"},
        UsageCase{{"--output-dir", "d", "a/x.xml", "b/x.xml"},
                  "documents a/x.xml and b/x.xml would both write d/x.txt"},
        UsageCase{{"--output-dir", "d", "d/x.txt"},
                  "the outputs of d/x.txt would overwrite the document d/x.txt"},
        UsageCase{{"--output", "@result", "--json", "@result", "a.xml"},
                  "'@result' is already the result document"},
        UsageCase{{"--report", "a.xml", "a.xml"}, "'a.xml' is the input document"},
        // the standard figures' options
        UsageCase{{"--model", "monte-carlo", "a.xml"},
                  "--model must be parametric, historical, cornish-fisher or all, not "
                  "'monte-carlo'"},
        UsageCase{{"a.xml", "--model"},
                  "--model needs a model: parametric, historical, cornish-fisher or all"},
        UsageCase{{"--model", "historical", "--ewma", "0.94", "a.xml"},
                  "--ewma is for the parametric model, not --model historical"},
        UsageCase{{"--ewma", "0.94", "--model", "cornish-fisher", "a.xml"},
                  "--ewma is for the parametric model, not --model cornish-fisher"},
        UsageCase{{"--ewma", "1", "a.xml"}, "--ewma needs a decay between 0 and 1, not 1"},
        UsageCase{{"--ewma", "0", "a.xml"}, "--ewma needs a decay between 0 and 1, not 0"},
        UsageCase{{"--ewma", "-0.5", "a.xml"}, "--ewma needs a decay between 0 and 1, not -0.5"},
        UsageCase{{"--ewma", "x", "a.xml"}, "--ewma needs a decay between 0 and 1"},
        UsageCase{{"--backtest", "1", "a.xml"}, "--backtest needs a window of at least 2 returns"},
        UsageCase{{"--backtest", "-3", "a.xml"}, "--backtest needs a positive whole number"},
        UsageCase{{"--backtest", "x", "a.xml"}, "--backtest needs a positive whole number"},
        // numbers in decimal digits only, as cells are read
        UsageCase{{"--backtest", "0x10", "a.xml"}, "--backtest needs a positive whole number"},
        UsageCase{{"--ewma", "0x1p-1", "a.xml"}, "--ewma needs a decay between 0 and 1"},
        UsageCase{{"--ewma", "nan", "a.xml"}, "--ewma needs a decay between 0 and 1"},
        UsageCase{{"--output-dir", "d", "-j", "1e1", "a.xml"},
                  "--jobs needs a positive whole number"},
        // the conventions, and the models they apply to
        UsageCase{{"--model", "historical", "--mean", "a.xml"},
                  "--mean is for the parametric and cornish-fisher models, not --model "
                  "historical"},
        UsageCase{{"--returns", "simple", "a.xml"},
                  "--returns must be log or arithmetic, not 'simple'"},
        UsageCase{{"a.xml", "--returns"}, "--returns needs log or arithmetic"},
        UsageCase{{"--quantile", "interpolated", "a.xml"},
                  "--quantile is for the historical model, not --model parametric"},
        UsageCase{{"--model", "historical", "--quantile", "type7", "a.xml"},
                  "--quantile must be lower or interpolated, not 'type7'"},
        UsageCase{{"--model", "cornish-fisher", "--es-tail", "fractional", "a.xml"},
                  "--es-tail is for the historical model, not --model cornish-fisher"},
        UsageCase{{"--model", "historical", "--es-tail", "half", "a.xml"},
                  "--es-tail must be whole or fractional, not 'half'"},
        UsageCase{{"--model", "historical", "--covariance", "shrinkage", "a.xml"},
                  "--covariance is for the parametric model, not --model historical"},
        UsageCase{{"--covariance", "ledoit", "a.xml"},
                  "--covariance must be sample or shrinkage, not 'ledoit'"},
        UsageCase{{"--covariance", "shrinkage", "--ewma", "0.94", "a.xml"},
                  "--covariance shrinkage and --ewma are two covariances: give one"},
        UsageCase{{"--test-period", "250", "a.xml"},
                  "--test-period is for the backtest: give --backtest too"},
        UsageCase{{"--backtest", "20", "--test-period", "0", "a.xml"},
                  "--test-period needs at least 1 test"},
        UsageCase{{"--backtest", "20", "--test-period", "1.5", "a.xml"},
                  "--test-period needs a positive whole number"},
        UsageCase{{"--json-dir", "j", "a.xml"}, "--json-dir is for batches: give --output-dir too"},
        UsageCase{{"--output-dir", "d", "--json-dir=", "a.xml"}, "--json-dir needs a folder name"},
        UsageCase{{"--output-dir", "d", "--json-dir", "j", "j/x.json"},
                  "the outputs of j/x.json would overwrite the document j/x.json"}));

// The thread count can come from --jobs, -j or the environment. The cases show that a bad variable
// matters only when no option is given, and that a good one leaves the result document unchanged
// to the byte.
TEST(CommandLine, JobsOrQuorvexJobsChooseTheThreads) {
    Scratch scratch;
    const auto doc = scratch / "portfolio.xml";
    writeFile(doc, exampleDocument());
    const std::string result = (scratch / "VaR.txt").string();
    // A null environment means the variable is unset, which differs from a value the tool must
    // judge. An empty error marks a run that has to succeed.
    const struct {
        const char* environment; // null: not set
        std::vector<std::string> jobs;
        std::string error; // empty: the run computes
    } cases[] = {
        {nullptr, {"--jobs", "3"}, ""},
        {"2", {}, ""},
        {"x", {"-j", "1"}, ""}, // --jobs wins, the variable is not read
        {"x", {}, "quorvex-var: QUORVEX_JOBS is \"x\": a whole number from 1 is needed"},
        {"0", {}, "quorvex-var: QUORVEX_JOBS is \"0\": a whole number from 1 is needed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.environment ? c.environment : "(not set)");
        // The cases share one result path. A file left by an earlier successful case would make
        // the check for a missing file fail, or let a run that wrote nothing pass.
        std::filesystem::remove(result);
        // The tool inherits the environment of this process, so the variable is set here before
        // the run. Clearing it in the other branch matters too: the shell that started the tests
        // may have set it.
        if (c.environment)
            ::setenv("QUORVEX_JOBS", c.environment, 1);
        else
            ::unsetenv("QUORVEX_JOBS");
        std::vector<std::string> args{"-q", "-o", result};
        // The case's options go before the document, and a case without any adds nothing, which
        // leaves the choice to the environment.
        args.insert(args.end(), c.jobs.begin(), c.jobs.end());
        args.push_back(doc.string());
        const Outcome run = quorvexVar(args);
        ::unsetenv("QUORVEX_JOBS");
        if (c.error.empty()) {
            // A failed ASSERT leaves the whole test, not just this case. The variable has been
            // cleared by then, so it can't leak into later tests.
            ASSERT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(readFile(result), expectedResult());
        } else {
            EXPECT_EQ(run.status, 2);
            // Only the first line is compared, so text after it is free to change. Without a line
            // break, find gives npos and substr takes the whole text.
            EXPECT_EQ(run.err.substr(0, run.err.find('\n')), c.error);
            EXPECT_FALSE(std::filesystem::exists(result));
        }
    }
}

TEST(CommandLine, OptionValuesAsTheOldToolTookThem) {
    // "--output=FILE", a repeated option (the last one counts) and "--" before
    // a document whose name starts with a dash
    Scratch scratch;
    const auto doc = scratch / "-portfolio.xml";
    writeFile(doc, exampleDocument());
    const std::string first = (scratch / "first.txt").string();
    const std::string last = (scratch / "last.txt").string();
    // Both spellings set the same option, and the second replaces the first value instead of
    // adding an output. That is why first.txt must not exist afterwards.
    const Outcome run =
        quorvexVar({"--quiet", "--output=" + first, "-o", last, "--", doc.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(std::filesystem::exists(first));
    EXPECT_EQ(readFile(last), expectedResult());
}

TEST(CommandLine, HelpShowsUsageAndAnExampleOnStandardOutput) {
    // The list holds character pointers, so each flag is made into a string of its own by value; a
    // reference would only bind to a temporary.
    for (const std::string flag : {"--help", "-h"}) {
        const Outcome run = quorvexVar({flag});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        // Searching backwards from position 0 can match at the start only, which makes this a test
        // for a prefix. Any text before the usage line fails it.
        EXPECT_EQ(run.out.rfind("usage: quorvex-var [OPTIONS] DOCUMENT\n", 0), 0u) << run.out;
        EXPECT_NE(run.out.find("(default: /tmp/VaR.txt)"), std::string::npos);
        EXPECT_NE(
            run.out.find(
                "  quorvex-var --output VaR.txt --json VaR.json examples/worked/portfolio.xml"),
            std::string::npos);
        EXPECT_NE(run.out.find("Exit status: 0 success"), std::string::npos);
        EXPECT_NE(run.out.find("quorvex-var [-o FILE] [-q] [--strict] [--trace [FILE]]"),
                  std::string::npos);
    }
}

// Holds for the main help and for that of convert: an option added without an "e.g. " in its entry
// fails here.
TEST(CommandLine, HelpGivesAnExampleOfEveryOption) {
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"--help"}, std::vector<std::string>{"convert", "--help"}}) {
        const std::string help = quorvexVar(command).out;
        // an option's entry: from its line "  -x..." to the next entry or blank line
        const std::regex entry("\n  (-[^\n]*(\n {10,}[^\n]*)*)");
        // An entry starts at a line with two spaces and a dash and takes in the following lines
        // indented by ten spaces or more, so its example may stand on a continuation line. The
        // matches are counted because a pattern that no longer fits the layout would match nothing
        // and check nothing.
        std::size_t options = 0;
        for (auto m = std::sregex_iterator(help.begin(), help.end(), entry);
             m != std::sregex_iterator(); ++m, ++options)
            EXPECT_NE((*m)[1].str().find("e.g. "), std::string::npos) << (*m)[1];
        // The command has one word for the main help, which must list at least 15 options, and two
        // for convert, which must list at least 7.
        EXPECT_GE(options, command.size() == 1 ? 15u : 7u) << help;
    }
}

TEST(CommandLine, VersionOnStandardOutput) {
    const Outcome run = quorvexVar({"--version"});
    EXPECT_EQ(run.status, 0);
    // The three pieces are joined by the compiler as adjacent literals, so the macro has to expand
    // to a quoted string.
    EXPECT_EQ(run.out, "quorvex-var " QUORVEX_TOOL_VERSION "\n");
    EXPECT_EQ(run.err, "");
}

// Takes the option names from the help itself, so a new option needs a man page entry without any
// change to this test.
TEST(CommandLine, ManPageDescribesEveryOptionOfTheHelp) {
    const std::string help = quorvexVar({"--help"}).out;
    const std::string page = readFile(QUORVEX_MAN_PAGE);
    // The name must start with a lower-case letter, which keeps a bare "--" or a row of dashes
    // from counting as an option. The group leaves out the leading dashes: --output-dir gives
    // output-dir.
    const std::regex option("--([a-z][a-z-]*)");
    // The help names an option in several places, such as the usage line and the examples; the set
    // keeps one of each.
    std::set<std::string> options;
    for (auto m = std::sregex_iterator(help.begin(), help.end(), option);
         m != std::sregex_iterator(); ++m)
        options.insert((*m)[1]);
    // Stops when the pattern finds too few names, since the loop below would otherwise pass by
    // checking next to nothing.
    ASSERT_GE(options.size(), 10u) << help;
    for (const std::string& name : options) {
        // roff writes each dash of an option as \-
        std::string roff = "\\-\\-";
        // The name json-dir becomes \-\-json\-dir, the form in which the page has to hold it.
        for (const char c : name)
            roff += c == '-' ? std::string("\\-") : std::string(1, c);
        EXPECT_NE(page.find(roff), std::string::npos) << "the man page lacks --" << name;
    }
    // The title line of a man page: the name, then section 1, the one for user commands.
    EXPECT_NE(page.find(".TH QUORVEX-VAR 1"), std::string::npos);
}
