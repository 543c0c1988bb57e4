// What quorvex-var does with hostile and broken documents.
//
// Each row of the table at the end of this file is one document and the
// outcome it must give: the figures of another document, figures that are
// not numbers, or a failure (exit status 1) whose message names what is
// wrong. Every run is also held to what must never happen, whatever the
// document: a crash or a hang, the content of a local file showing up in
// the trace, the messages or the result, and a failed run that replaces
// the earlier result document or leaves a file behind.

#include <support/files.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// The tool is built as this test is: under the sanitizers it reserves
// terabytes of address space for its shadow memory.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUORVEX_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// GCC announces its sanitizers with macros, Clang through __has_feature. The check is nested
// because a compiler without __has_feature could not parse the call inside a single condition. The
// macro makes the memory-limit test skip itself.
#define QUORVEX_SANITIZED 1
#endif
#endif

namespace {

    using quorvex::testing::entries;
    using quorvex::testing::readFile;
    using quorvex::testing::writeFile;

    // The worked example: two positions, five prices each.
    const std::string worked = R"(<?xml version="1.0" encoding="UTF-8"?>
<VaRDocument>
  <GetVarParam>
    <VaRModel>Parametric</VaRModel>
    <VaRHoldingPeriod>10</VaRHoldingPeriod>
    <VaRConfidenceLevel>99</VaRConfidenceLevel>
    <ReportingCurrency>USD</ReportingCurrency>
    <VaRSimulation>1000</VaRSimulation>
  </GetVarParam>
  <VarExchangeRate>
    <Rates>
      <Rate From="EUR" To="USD" Value="1.08"/>
      <Rate From="GBP" To="USD" Value="1.27"/>
    </Rates>
  </VarExchangeRate>
  <Portfolio>
    <PortfolioName>Example book</PortfolioName>
    <Positions>
      <Position Book="B1" Trader="T1" ProductName="ALPHA" UnitPrice="6" Quantity="100" Currency="USD" TradeDate="2026-01-05" ValueDate="2026-01-07" Delta="1" Duration="0" Comment="equity"/>
      <Position Book="B1" Trader="T1" ProductName="BETA" UnitPrice="4" Quantity="100" Currency="USD" TradeDate="2026-01-05" ValueDate="2026-01-07" Delta="1" Duration="0" Comment="equity"/>
    </Positions>
  </Portfolio>
  <VarDataPeriod>
    <Days>5</Days>
    <Prices>
      <Price Position="ALPHA" Date="2026-12-18" Close="100"/>
      <Price Position="ALPHA" Date="2026-12-17" Close="102"/>
      <Price Position="ALPHA" Date="2026-12-16" Close="101"/>
      <Price Position="ALPHA" Date="2026-12-15" Close="103"/>
      <Price Position="ALPHA" Date="2026-12-14" Close="104"/>
      <Price Position="BETA" Date="2026-12-18" Close="50"/>
      <Price Position="BETA" Date="2026-12-17" Close="49"/>
      <Price Position="BETA" Date="2026-12-16" Close="51"/>
      <Price Position="BETA" Date="2026-12-15" Close="50.5"/>
      <Price Position="BETA" Date="2026-12-14" Close="52"/>
    </Prices>
  </VarDataPeriod>
</VaRDocument>
)";

    // Stands for the absolute path of a file whose content must never leak.
    const std::string secretPath = "@SECRET@";
    // Scratch writes this text to secret.txt, and the outcome test searches standard output,
    // standard error and the result document for it. It must not occur in any test document, or
    // that search would report a leak that did not happen.
    const std::string secret = "quorvex-secret-2f9c41";

    // runTool puts this at the result path before every run. A failing run must leave it there
    // byte for byte, which shows that the tool does not touch the result before it has succeeded.
    const std::string earlierResult = "<Head>the earlier run's document</Head>";

    // Uses lstat, so a symbolic link counts as present even when its target is gone.
    bool exists(const std::string& path) {
        struct stat info {};
        return ::lstat(path.c_str(), &info) == 0;
    }

    // The worked example with one piece of text replaced; the piece must occur.
    std::string edited(const std::string& from, const std::string& to, std::string text = worked) {
        // Edits nest through the third argument: the inner call is applied first and the outer one
        // works on its result, so the outer piece must still occur after the inner edit.
        return quorvex::testing::edited(std::move(text), from, to);
    }

    // The price 102 occurs once, on ALPHA's row for 2026-12-17. That is the second price row,
    // which is why the expected messages speak of data row 2 and of price 2 of position 1.
    std::string withPrice(const std::string& text) {
        return edited("Close=\"102\"", "Close=\"" + text + "\"");
    }
    // The expected message for a bad quantity names data row 1, cell 4. Rows count from one but
    // cells from zero: Book is 0, Trader 1, ProductName 2, UnitPrice 3 and Quantity 4.
    std::string withQuantity(const std::string& text) {
        return edited("Quantity=\"100\"", "Quantity=\"" + text + "\"");
    }
    // The pattern reaches to the "<" of the end tag, so the whole value is replaced. The failure
    // messages show the level divided by 100: "1e400" is read as the largest double, about
    // 1.79769e+308, and is reported as 1.79769e+306.
    std::string withConfidence(const std::string& text) {
        return edited("<VaRConfidenceLevel>99<", "<VaRConfidenceLevel>" + text + "<");
    }
    // The day count is multiplied by the number of positions to give the price rows needed: with
    // two positions, "1e12" asks for 2e+12 rows while the section has 10, and the run must fail on
    // that comparison instead of trying to reserve the rows.
    std::string withDays(const std::string& text) {
        return edited("<Days>5<", "<Days>" + text + "<");
    }

    std::string withDoctype(const std::string& internalSubset, const std::string& document) {
        return edited("<VaRDocument>",
                      "<!DOCTYPE VaRDocument [" + internalSubset + "]>\n<VaRDocument>", document);
    }

    // Cuts a child of the root out of the worked example, from its two-blank indentation to the
    // line end after its end tag, so that removing or repeating it leaves whole lines. A tag that
    // is not there makes substr throw std::out_of_range.
    std::string section(const std::string& tag) {
        const auto begin = worked.find("  <" + tag + ">");
        const std::string end = "</" + tag + ">\n";
        return worked.substr(begin, worked.find(end, begin) + end.size() - begin);
    }

    // Works on the worked example alone and so cannot be combined with another edit, unlike edited
    // and withDoctype, which take a document.
    std::string without(const std::string& tag) {
        return edited(section(tag), "");
    }

    // The copy follows directly after the original and may differ from it, which lets a case show
    // which of two sections counts.
    std::string repeated(const std::string& tag, const std::string& copy) {
        return edited(section(tag), section(tag) + copy);
    }

    // Ten levels of entities, each referring ten times to the one below.
    std::string laughs(const std::string& where) {
        // l0 is three bytes and each of l1 to l9 multiplies by ten, so the single reference to l9
        // stands for 10^9 times "lol", or 3 GB, out of 513 bytes of declarations.
        std::string entities = "<!ENTITY l0 \"lol\">";
        for (int i = 1; i < 10; ++i) {
            entities += "<!ENTITY l" + std::to_string(i) + " \"";
            for (int k = 0; k < 10; ++k)
                entities += "&l" + std::to_string(i - 1) + ";";
            entities += "\">";
        }
        return withDoctype(entities, where == "attribute"
                                         ? edited("Comment=\"equity\"", "Comment=\"&l9;\"")
                                         : edited(">Parametric<", ">&l9;<"));
    }

    // One 50 kB entity referenced 50,000 times: 2.5 GB of text.
    std::string quadratic(const std::string& where) {
        // There is no nesting here, so a check on entity depth or loops would not notice it. The
        // expected failure is the limit on expanded text: at 50,000 bytes a reference, 10,000,000
        // bytes are reached after 200 of the 50,000 references.
        std::string references;
        for (int k = 0; k < 50000; ++k)
            references += "&a;";
        return withDoctype("<!ENTITY a \"" + std::string(50000, 'x') + "\">",
                           where == "attribute"
                               ? edited("Comment=\"equity\"", "Comment=\"" + references + "\"")
                               : edited(">Parametric<", ">" + references + "<"));
    }

    // One position row with `count` more attributes than it needs.
    std::string crowdedRow(int count) {
        // The names x0, x1 and so on all differ, so the row cannot fail for a repeated attribute
        // before its size is judged. A position has 11 attributes of its own: 989 more make
        // exactly the 1000 that are allowed.
        std::string extra;
        for (int k = 0; k < count; ++k)
            extra += " x" + std::to_string(k) + "=\"1\"";
        return edited("Comment=\"equity\"", "Comment=\"equity\"" + extra);
    }

    // A parameter header of `count` elements, each with a name of its own.
    std::string manyNames(int count) {
        std::string names;
        for (int k = 0; k < count; ++k)
            names += "<n" + std::to_string(k) + "/>";
        return edited("<GetVarParam>", "<GetVarParam>" + names);
    }

    std::string deeplyNested(int depth) {
        std::string open, close;
        for (int i = 0; i < depth; ++i) {
            open += "<d>";
            close += "</d>";
        }
        return edited("</VaRDocument>", open + close + "</VaRDocument>");
    }

    // Writes little-endian UTF-16: the low byte first, then a zero high byte, so "<" becomes 3C
    // 00. This is right for ASCII input only, since bytes of a longer UTF-8 sequence would each
    // become a character of their own.
    std::string utf16(const std::string& ascii, bool byteOrderMark) {
        std::string out = byteOrderMark ? std::string("\xFF\xFE", 2) : std::string();
        for (char c : ascii) {
            out += c;
            out += '\0';
        }
        return out;
    }

    // The declaration has to name the encoding the bytes will really have; left at UTF-8 it would
    // contradict them and the case would test something else.
    std::string utf16Declared() {
        return edited("encoding=\"UTF-8\"", "encoding=\"UTF-16\"");
    }

    // -- running the tool ----------------------------------------------------

    struct ToolRun {
        // Keeps its starting value of -1 unless the tool exits by itself, so a killed run cannot
        // be mistaken for either of the expected statuses, 0 and 1.
        int status = -1; // exit status; -1 after a signal or a timeout
        // The signal's description, empty when no signal ended the tool. A timeout fills it as
        // well, because runTool then kills the child.
        std::string signal;
        bool timedOut = false;
        std::string out, err, result, json;
        bool resultExists = false;
        std::vector<std::string> leftovers; // files in the result folder besides the result
    };

    // Owns one temporary folder per test and removes it at the end. The document, the secret and
    // the captured output lie in its root, while the folder "out" is for what the tool writes, so
    // any unexpected name in "out" was left by the tool.
    class Scratch {
      public:
        Scratch() {
            char name[] = "/tmp/quorvex-hostile-XXXXXX";
            // No destructor runs when a constructor throws, but at this point no folder has been
            // made, so nothing is left to remove.
            if (::mkdtemp(name) == nullptr)
                throw std::runtime_error("cannot make a scratch folder");
            // Must be set before the calls that follow, because outputFolder() builds its path
            // from root_.
            root_ = name;
            ::mkdir(outputFolder().c_str(), 0700);
            writeFile(root_ + "/secret.txt", secret + "\n");
        }
        ~Scratch() { std::system(("rm -rf '" + root_ + "'").c_str()); }
        // A copy would name the same folder, and the first of the two to be destroyed would delete
        // it under the other.
        Scratch(const Scratch&) = delete;
        Scratch& operator=(const Scratch&) = delete;

        std::string path(const std::string& name) const { return root_ + "/" + name; }
        std::string outputFolder() const { return root_ + "/out"; }
        std::string resultPath() const { return outputFolder() + "/VaR.txt"; }

      private:
        std::string root_;
    };

    // How the document reaches the tool, and how the tool runs.
    struct Input {
        // Directory makes a folder at the document's path. Missing creates nothing there, which
        // relies on a fresh Scratch.
        enum Kind { Bytes, Directory, Missing } kind = Bytes;
        std::string bytes;
        // Applied as RLIMIT_AS in the child alone, so the test process keeps its own memory.
        rlim_t addressSpace = 0;      // bytes the tool may map; 0: no limit
        bool batch = false;           // one document of a batch into the result folder
        bool trace = true;            // a single run with --trace, which reads the whole tree
        bool json = false;            // a single run that writes its JSON too
        const char* reader = nullptr; // QUORVEX_DOCUMENT_READER for the run
    };

    // All other fields keep their defaults, so this describes a traced single run without JSON and
    // without a memory limit.
    Input bytes(std::string text) {
        return Input{Input::Bytes, std::move(text)};
    }

    // Prepares the files, starts the tool in a child process, waits for it with a deadline and
    // collects what it left. Everything is read into the returned ToolRun, so the result stays
    // valid after the scratch folder is gone.
    ToolRun runTool(const Input& input, const Scratch& scratch) {
        const std::string document = scratch.path("document.xml");
        if (input.kind == Input::Bytes) {
            std::string text = input.bytes;
            // The secret's path is known only once the scratch folder exists, so the documents
            // carry a placeholder that is filled in here as a file URL. The replacement does not
            // contain the placeholder, so the loop comes to an end.
            for (auto at = text.find(secretPath); at != std::string::npos;
                 at = text.find(secretPath))
                text.replace(at, secretPath.size(), "file://" + scratch.path("secret.txt"));
            writeFile(document, text);
        } else if (input.kind == Input::Directory) {
            ::mkdir(document.c_str(), 0700);
        }
        // Rewritten for every run, so that a second run in the same scratch folder starts from the
        // same state as the first.
        writeFile(scratch.resultPath(), earlierResult);

        const std::string outPath = scratch.path("stdout"), errPath = scratch.path("stderr");
        const pid_t child = ::fork();
        // From here to execv the code runs in the child: it redirects its own output to files and
        // sets its own limit and environment, none of which changes the test process.
        if (child == 0) {
            const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(out, 1);
            ::dup2(err, 2);
            if (input.addressSpace > 0) {
                const rlimit limit{input.addressSpace, input.addressSpace};
                ::setrlimit(RLIMIT_AS, &limit);
            }
            if (input.reader)
                ::setenv("QUORVEX_DOCUMENT_READER", input.reader, 1);
            const std::string json = scratch.outputFolder() + "/VaR.json";
            // These strings must live until execv, because the argument list below holds bare
            // pointers into them.
            const std::string folder = scratch.outputFolder(), result = scratch.resultPath();
            std::vector<const char*> arguments{"quorvex-var"};
            // A batch is given a folder and names its results itself; a single run is given the
            // result path. Trace and JSON are asked for in single runs only, whatever the input's
            // flags say.
            if (input.batch)
                arguments.insert(arguments.end(), {"--jobs", "1", "--output-dir", folder.c_str()});
            else
                arguments.insert(arguments.end(), {"--output", result.c_str()});
            if (!input.batch && input.trace)
                arguments.push_back("--trace");
            if (!input.batch && input.json)
                arguments.insert(arguments.end(), {"--json", json.c_str()});
            arguments.push_back(document.c_str());
            // execv needs the closing null. It returns only if the tool could not be started; the
            // child then leaves through _exit, so that no destructor or exit handler of the test
            // process runs twice. Its status of 127 matches neither expected outcome.
            arguments.push_back(nullptr);
            ::execv(QUORVEX_TOOL, const_cast<char* const*>(arguments.data()));
            ::_exit(127);
        }

        ToolRun run;
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        // With WNOHANG, waitpid returns 0 while the child is still running, so the loop polls
        // every five milliseconds and can watch the deadline, which a blocking wait could not do.
        while (::waitpid(child, &status, WNOHANG) == 0) {
            // After the kill, the blocking waitpid collects the child so that no zombie stays
            // behind. It also fills status, which is why a timed-out run reports a signal too.
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(child, SIGKILL);
                ::waitpid(child, &status, 0);
                run.timedOut = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (!run.timedOut && WIFEXITED(status))
            run.status = WEXITSTATUS(status);
        if (WIFSIGNALED(status))
            run.signal = ::strsignal(WTERMSIG(status));
        run.out = readFile(outPath);
        run.err = readFile(errPath);
        run.resultExists = exists(scratch.resultPath());
        run.result = readFile(scratch.resultPath());
        const std::string json = scratch.outputFolder() + "/VaR.json";
        // The JSON is read and deleted before the folder is listed. Left there, it would count as
        // a leftover and would still be present for the next run in the same folder.
        if (input.json && exists(json)) {
            run.json = readFile(json);
            ::unlink(json.c_str());
        }
        // Whatever remains besides VaR.txt, such as a temporary file of an interrupted write, is
        // recorded by name.
        for (const std::string& name : entries(scratch.outputFolder()))
            if (name != "VaR.txt")
                run.leftovers.push_back(name);
        return run;
    }

    // For tests that need one run: the folder lasts for this call only. Tests that compare the
    // messages of two runs pass a shared Scratch instead.
    ToolRun runTool(const Input& input) {
        Scratch scratch;
        return runTool(input, scratch);
    }

    // -- outcomes ------------------------------------------------------------

    struct Outcome {
        // The kind decides which of the two other fields is read; the helpers below leave the
        // unused one empty.
        enum Kind { SameFiguresAs, Fails } kind;
        std::function<Input()> reference; // SameFiguresAs: the document whose figures it gives
        std::vector<std::string> says;    // Fails: what standard error must name
    };

    //! the figures of the worked example
    Outcome workedFigures() {
        return {Outcome::SameFiguresAs, [] { return bytes(worked); }, {}};
    }
    //! the figures of another document
    Outcome figuresOf(std::function<std::string()> other) {
        // The lambda captures a copy of the function, since it is stored in the table and called
        // long after this call has returned.
        return {Outcome::SameFiguresAs, [other] { return bytes(other()); }, {}};
    }
    //! exit status 1, standard error naming each of the texts
    Outcome fails(std::vector<std::string> says) {
        return {Outcome::Fails, {}, std::move(says)};
    }
    //! a figure that is not a number fails the run, naming the price that made it so
    Outcome notAPrice(const std::string& text) {
        // Fits only documents made by withPrice, since the row, cell and position in the message
        // are those of the one price it replaces. Cell 2 is Close, with Position as 0 and Date as
        // 1.
        return fails({"document.xml: section \"VarDataPeriod\": data row 2, cell 2 (price 2 of "
                      "position 1 \"ALPHA\"): \"" +
                      text + "\" is not a positive number, so VaR is not a finite number"});
    }

    // The document is a function and not a string, so documents of many megabytes are built when
    // their test runs and not while the table is set up.
    struct Case {
        const char* name;
        std::function<Input()> document;
        Outcome expected;
    };

    // GoogleTest finds this overload through the argument's namespace and prints the case's name
    // where it would otherwise dump the bytes of the struct.
    void PrintTo(const Case& c, std::ostream* out) {
        *out << c.name;
    }

    // Two tests use this fixture, so each row of the table runs twice: once against its stated
    // outcome and once to compare the two ways of reading.
    class HostileDocument : public testing::TestWithParam<Case> {};

    TEST_P(HostileDocument, GivesItsOutcomeAndNothingWorse) {
        const Case& c = GetParam();
        // Runs with the defaults of Input, trace included, so the search for the secret below
        // covers the trace as well.
        const ToolRun run = runTool(c.document());
        SCOPED_TRACE(std::string("standard error:\n") + run.err);

        // The timeout is checked first because a timed-out run also carries the signal of its kill
        // and would otherwise be reported as a crash.
        ASSERT_FALSE(run.timedOut) << "the tool did not finish within two minutes";
        ASSERT_TRUE(run.signal.empty()) << "the tool died: " << run.signal;
        for (const std::string* text : {&run.out, &run.err, &run.result})
            EXPECT_EQ(text->find(secret), std::string::npos) << "a local file's content leaked";
        // The message after << is evaluated only when the check fails, so front() is not called on
        // an empty list.
        EXPECT_TRUE(run.leftovers.empty()) << "left behind: " << run.leftovers.front();

        switch (c.expected.kind) {
            case Outcome::SameFiguresAs: {
                const ToolRun reference = runTool(c.expected.reference());
                // Without this check, two failing runs would both show the untouched earlier
                // document and compare as equal.
                ASSERT_EQ(reference.status, 0) << "the reference document fails: " << reference.err;
                EXPECT_EQ(run.status, 0);
                // The whole result documents are compared, so a case proves that the tool read the
                // same values without repeating any figures here.
                EXPECT_EQ(run.result, reference.result);
                break;
            }
            case Outcome::Fails:
                EXPECT_EQ(run.status, 1);
                EXPECT_EQ(run.result, earlierResult) << "the earlier result document was replaced";
                for (const std::string& text : c.expected.says)
                    EXPECT_NE(run.err.find(text), std::string::npos)
                        << "standard error lacks: " << text;
                // This word belongs to a message that would come after the real cause, so finding
                // it means that the run went on past its first failure.
                EXPECT_EQ(run.err.find("sampleWeight"), std::string::npos)
                    << "a second cause follows the first: " << run.err;
                break;
        }
    }

    // A load failure names the document and the parser's reason, and
    // nothing after it adds a second cause.
    std::vector<std::string> notLoaded(const std::string& where) {
        // Two separate texts, because the random scratch folder stands between them in the
        // message. The argument goes on directly after the file name: ":1: Document is empty" is
        // looked for as "document.xml:1: Document is empty".
        return {"cannot load ", "document.xml" + where};
    }

    // Line numbers in the expected messages are those of the worked example after the edit, so
    // adding or removing a line there means going through them all. Adding a row in the middle
    // also changes the index in the names of the tests after it.
    const Case cases[] = {
        // encodings
        {"the worked example", [] { return bytes(worked); }, workedFigures()},
        {"UTF-16 with a byte-order mark", [] { return bytes(utf16(utf16Declared(), true)); },
         workedFigures()},
        {"UTF-16 without a byte-order mark, named by the declaration",
         [] { return bytes(utf16(utf16Declared(), false)); }, workedFigures()},
        {"UTF-16 without a byte-order mark or declaration",
         [] {
             // A parser can recognise little-endian UTF-16 without a mark by the bytes 3C 00 3F 00
             // of "<?". With the declaration removed, the document starts with "<V", is read as
             // UTF-8 and fails at the first zero byte.
             return bytes(utf16(edited("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", ""), false));
         },
         fails(notLoaded(":1: Char 0x0 out of allowed range"))},
        {"invalid UTF-8 in a product name", [] { return bytes(edited("ALPHA", "AL\xFFPHA")); },
         fails(notLoaded(":19: Input is not proper UTF-8"))},
        {"a NUL byte", [] { return bytes(edited("ALPHA", std::string("AL\0PHA", 6))); },
         fails(notLoaded(":19: Char 0x0 out of allowed range"))},

        // entities and the world outside the document
        {"an external entity naming a local file, in element content",
         [] {
             // The entity must add nothing. Were the file loaded, its text would stand before the
             // 5 and spoil the day count, so equal figures show that it was not read, in addition
             // to the search for the secret.
             return bytes(
                 withDoctype("<!ENTITY s SYSTEM \"" + secretPath + "\">",
                             edited("<Days>5<", "<Days>&s;5<", edited(">Parametric<", ">&s;<"))));
         },
         workedFigures()},
        {"an external entity naming a local file, in an attribute",
         [] {
             // XML does not allow a reference to an external entity in an attribute value, so this
             // document must fail where the one with the reference in element content succeeds.
             return bytes(withDoctype("<!ENTITY s SYSTEM \"" + secretPath + "\">",
                                      edited("ProductName=\"ALPHA\"", "ProductName=\"&s;\"")));
         },
         fails(notLoaded(":20: Attribute references external entity 's'"))},
        {"an external parameter entity naming a local file",
         [] {
             // A parameter entity is referenced inside the declaration itself, so a parser that
             // loads external ones would open the file before it reaches the root element.
             return bytes(withDoctype("<!ENTITY % p SYSTEM \"" + secretPath + "\"> %p;", worked));
         },
         workedFigures()},
        {"an external DTD naming a local file",
         [] {
             // This declaration has no internal subset, so it cannot go through withDoctype; it
             // names the file as the document type's external part.
             return bytes(edited("<VaRDocument>", "<!DOCTYPE VaRDocument SYSTEM \"" + secretPath +
                                                      "\">\n<VaRDocument>"));
         },
         workedFigures()},
        {"nested entity expansion (billion laughs) in element content",
         [] { return bytes(laughs("element")); },
         fails(notLoaded(":5: Detected an entity reference loop"))},
        {"nested entity expansion (billion laughs) in an attribute",
         [] { return bytes(laughs("attribute")); },
         fails(notLoaded(":20: Detected an entity reference loop"))},
        {"a 50 kB entity referenced 50,000 times in element content",
         [] { return bytes(quadratic("element")); },
         fails(notLoaded(":5: entity references expand to more than 10000000 bytes of text"))},
        {"a 50 kB entity referenced 50,000 times in an attribute",
         [] { return bytes(quadratic("attribute")); },
         fails(notLoaded(":20: entity references expand to more than 10000000 bytes of text"))},

        // a document type declaration changes nothing the readers see
        {"a bare document type declaration",
         [] { return bytes(edited("<VaRDocument>", "<!DOCTYPE VaRDocument>\n<VaRDocument>")); },
         workedFigures()},
        {"internal entities in element content and in attributes",
         [] {
             // The character reference in the declaration is resolved first, so the entity's text
             // is "eq&#38;uity". That is parsed again where it is used and gives "eq&uity", the
             // same value as "eq&amp;uity" in the reference document.
             return bytes(withDoctype(
                 "<!ENTITY m \"Parametric\"><!ENTITY c \"eq&#38;#38;uity\">",
                 edited(">Parametric<", ">&m;<", edited("Comment=\"equity\"", "Comment=\"&c;\""))));
         },
         figuresOf([] { return edited("Comment=\"equity\"", "Comment=\"eq&amp;uity\""); })},
        {"an entity's tabs and line breaks in an attribute are blanks, a character reference's not",
         [] {
             // In the declaration, "&#9;" becomes a real tab in the entity's text. When the entity
             // is used in an attribute, that tab and the line break turn into blanks, giving "AL P
             // HA". The "&#9;" written directly in the attribute stays a tab.
             return bytes(withDoctype("<!ENTITY n \"AL&#9;P\nHA\">",
                                      edited("ProductName=\"ALPHA\"", "ProductName=\"&n;&#9;\"")));
         },
         figuresOf([] { return edited("ProductName=\"ALPHA\"", "ProductName=\"AL P HA&#9;\""); })},

        // namespaces: a prefix must be declared
        {"an element's prefix that nothing declares",
         [] { return bytes(edited("<Portfolio>", "<q:Portfolio>", edited("</Portfolio>", "</q:Portfolio>"))); },
         fails(notLoaded(":16: namespace prefix \"q\" is not declared"))},
        {"an attribute's prefix that nothing declares",
         [] { return bytes(edited("<Portfolio>", "<Portfolio q:desk=\"1\">")); },
         fails(notLoaded(":16: namespace prefix \"q\" is not declared"))},
        {"declared prefixes",
         [] {
             // The counterpart of the two cases before it: once the root declares the prefix, the
             // extra attribute on the section must change nothing.
             return bytes(edited("<VaRDocument>", "<VaRDocument xmlns:q=\"urn:q\">",
                                 edited("<Portfolio>", "<Portfolio q:desk=\"1\">")));
         },
         workedFigures()},
        {"a defaulted attribute on the price rows",
         [] { return bytes(withDoctype("<!ATTLIST Price Source CDATA \"feed\">", worked)); },
         workedFigures()},
        {"an undeclared entity",
         [] { return bytes(withDoctype("", edited(">Parametric<", ">&m;<"))); },
         fails(notLoaded(":5: Entity 'm' not defined"))},

        // size and shape
        {"100,000 attributes on one row", [] { return bytes(crowdedRow(100000)); },
         fails(notLoaded(":19: an element has more than 1000 attributes"))},
        {"1,000 attributes on one row are allowed", [] { return bytes(crowdedRow(989)); },
         workedFigures()},
        {"20,000 distinct element names in one header", [] { return bytes(manyNames(20000)); },
         fails(notLoaded(":3: the document uses more than 10000 distinct names"))},
        {"ten thousand nested elements", [] { return bytes(deeplyNested(10000)); },
         fails(notLoaded(":38: Excessive depth in document: 256"))},
        {"a 10 MB attribute",
         [] {
             // 10 << 20 is 10,485,760 bytes, in a single value without any entity, so this meets
             // the parser's own limit and not the one on expanded text.
             return bytes(
                 edited("Comment=\"equity\"", "Comment=\"" + std::string(10 << 20, 'x') + "\""));
         },
         fails(notLoaded(":19: AttValue length too long"))},
        {"duplicate attributes",
         [] { return bytes(edited("Close=\"102\"", "Close=\"102\" Close=\"7\"")); },
         fails(notLoaded(":27: Attribute Close redefined"))},
        {"two root elements", [] { return bytes(worked + "<VaRDocument/>\n"); },
         fails(notLoaded(":39: Extra content at the end of the document"))},
        {"a truncated file", [] { return bytes(worked.substr(0, worked.size() / 2)); },
         fails(notLoaded(":20: Couldn't find end of Start Tag Position"))},
        {"an empty file", [] { return bytes(""); }, fails(notLoaded(":1: Document is empty"))},
        {"a directory given as the document",
         [] {
             // The empty braces leave the bytes empty; runTool makes a folder at the document's
             // path instead of writing a file.
             return Input{Input::Directory, {}};
         },
         fails(notLoaded(": Is a directory"))},
        {"a document that does not exist",
         [] {
             return Input{Input::Missing, {}};
         },
         fails(notLoaded(": File not found"))},

        // numbers: the longest numeric prefix, NaN when there is none
        {"a price of \"nan\"", [] { return bytes(withPrice("nan")); }, notAPrice("nan")},
        {"a price of \"inf\"", [] { return bytes(withPrice("inf")); }, notAPrice("inf")},
        {"an empty price", [] { return bytes(withPrice("")); }, notAPrice("")},
        {"a price of \"0x1p3\" reads as 0", [] { return bytes(withPrice("0x1p3")); },
         notAPrice("0x1p3")},
        {"a price of \"1,5\" reads as 1", [] { return bytes(withPrice("1,5")); },
         figuresOf([] { return withPrice("1"); })},
        {"a price of \"1e400\" reads as the largest double",
         [] { return bytes(withPrice("1e400")); },
         figuresOf([] { return withPrice("1.7976931348623157e308"); })},
        {"a price with a twenty-digit negative exponent reads as 0",
         [] { return bytes(withPrice("1e-99999999999999999999")); },
         notAPrice("1e-99999999999999999999")},
        {"a quantity of \"nan\"", [] { return bytes(withQuantity("nan")); },
         fails(
             {"document.xml: section \"Portfolio\": data row 1, cell 4 (quantity): \"nan\" is not "
              "a number, so PortfolioValue is not a finite number"})},
        {"a quantity of \"1,5\" reads as 1", [] { return bytes(withQuantity("1,5")); },
         figuresOf([] { return withQuantity("1"); })},
        {"a confidence level of \"99%\" reads as 99", [] { return bytes(withConfidence("99%")); },
         workedFigures()},
        {"a confidence level of \"inf\"", [] { return bytes(withConfidence("inf")); },
         fails({"InverseCumulativeNormal(nan) undefined: must be 0 < x < 1"})},
        {"a confidence level of \"1e400\"", [] { return bytes(withConfidence("1e400")); },
         fails({"InverseCumulativeNormal(1.79769e+306) undefined: must be 0 < x < 1"})},
        {"a confidence level of \"0x1p3\" reads as 0",
         [] { return bytes(withConfidence("0x1p3")); },
         fails({"InverseCumulativeNormal(0) undefined: must be 0 < x < 1"})},
        {"a day count of \"1e12\"", [] { return bytes(withDays("1e12")); },
         fails({"document.xml: section \"VarDataPeriod\": 2 positions of 1000000000000 prices need "
                "2e+12 data rows, the section has 10"})},
        {"a day count of \"1e19\", below 2^64", [] { return bytes(withDays("1e19")); },
         fails({"document.xml: section \"VarDataPeriod\": 2 positions of 10000000000000000000 "
                "prices need 2e+19 data rows, the section has 10"})},
        {"a day count of \"1e400\" reads as the largest double",
         [] { return bytes(withDays("1e400")); },
         fails({"document.xml: section \"VarDataPeriod\": day count 1.79769e+308 is more rows "
                "than any document holds"})},
        {"a day count of \"-3\"", [] { return bytes(withDays("-3")); },
         fails({"document.xml: section \"VarDataPeriod\": day count -3 is not a whole number of at "
                "least 0"})},
        {"a day count of \"2.5\"", [] { return bytes(withDays("2.5")); },
         fails({"day count 2.5 is not a whole number of at least 0"})},
        {"a day count of \"nan\"", [] { return bytes(withDays("nan")); },
         fails({"day count nan is not a whole number of at least 0"})},

        // sections
        {"the parameter section repeated: the later values count",
         [] {
             // Only the copy gets 95, as the inner edit works on the section cut out and not on
             // the document. Had the first section counted, the figures would be those for 99.
             return bytes(repeated("GetVarParam", edited(">99<", ">95<", section("GetVarParam"))));
         },
         figuresOf([] { return withConfidence("95"); })},
        {"the portfolio section repeated",
         [] { return bytes(repeated("Portfolio", section("Portfolio"))); }, workedFigures()},
        {"no parameter section: a confidence level of 0",
         [] { return bytes(without("GetVarParam")); },
         fails({"InverseCumulativeNormal(0) undefined: must be 0 < x < 1"})},
        {"no exchange-rate section", [] { return bytes(without("VarExchangeRate")); },
         workedFigures()},
        {"no portfolio section", [] { return bytes(without("Portfolio")); },
         fails({"document.xml: the document has no \"Portfolio\" section"})},
        {"no price-history section", [] { return bytes(without("VarDataPeriod")); },
         fails({"document.xml: the document has no \"VarDataPeriod\" section"})},
        {"a position row with ten cells",
         [] { return bytes(edited(" Comment=\"equity\"/>\n    </", "/>\n    </")); },
         fails({"document.xml: section \"Portfolio\": data row 2 has 10 cells, 11 expected"})},
        {"fewer price rows than positions times days",
         [] {
             // Removes BETA's last price and leaves the day count at 5: two positions need 2 * 5 =
             // 10 rows and 9 remain.
             return bytes(
                 edited("      <Price Position=\"BETA\" Date=\"2026-12-14\" Close=\"52\"/>\n", ""));
         },
         fails(
             {"document.xml: section \"VarDataPeriod\": 2 positions of 5 prices need 10 data rows, "
              "the section has 9"})},
        {"market values that sum to zero",
         [] {
             // ALPHA becomes 4 * -100 = -400 and BETA stays at 4 * 100 = 400. Each position is
             // valid by itself, but their sum of 0 leaves nothing to divide by.
             return bytes(
                 edited("UnitPrice=\"6\" Quantity=\"100\"", "UnitPrice=\"4\" Quantity=\"-100\""));
         },
         fails({"the portfolio value is 0, so VaR is not a finite number"})},
    };

    // GoogleTest accepts only letters, digits and underscores here, so "a NUL byte", the sixth
    // row, becomes "5_a_NUL_byte". The index keeps names apart that become equal once punctuation
    // is replaced or the text is cut at 60 characters.
    std::string testName(const testing::TestParamInfo<Case>& info) {
        std::string name;
        // The cast matters: isalnum is undefined for a negative char, which a byte beyond ASCII
        // can be.
        for (const char* p = info.param.name; *p; ++p)
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return std::to_string(info.index) + "_" + name.substr(0, 60);
    }

    INSTANTIATE_TEST_SUITE_P(Documents, HostileDocument, testing::ValuesIn(cases), testName);

    // -- the streamed reading against the tree -------------------------------

    /* A run without a trace streams its document; read whole (as a traced
       run reads it) the document must give the same status, messages,
       result document and JSON, byte for byte.
    */
    void expectStreamedAsTree(Input input) {
        // The trace has to be off, because a traced run reads the whole tree and the two runs
        // would then compare the same reader with itself. The input is passed by value, so the
        // caller's copy keeps its settings.
        input.trace = false;
        input.json = true;
        Input tree = input;
        tree.reader = "tree";
        // Both runs share one folder because messages contain the document's path. With two
        // folders the random names would differ, and so would standard error, even when the
        // readers agree.
        Scratch scratch;
        const ToolRun streamed = runTool(input, scratch);
        const ToolRun whole = runTool(tree, scratch);
        ASSERT_FALSE(streamed.timedOut || whole.timedOut);
        // Nothing here asks for success: a document that fails must fail with the same status and
        // the same words in both readings.
        EXPECT_EQ(streamed.status, whole.status);
        EXPECT_EQ(streamed.err, whole.err);
        EXPECT_EQ(streamed.out, whole.out);
        EXPECT_EQ(streamed.result, whole.result);
        EXPECT_EQ(streamed.json, whole.json);
    }

    // Uses the table for its documents alone and ignores the stated outcomes, which the test above
    // checks for the traced reading.
    TEST_P(HostileDocument, StreamedReadsAsTheTree) {
        expectStreamedAsTree(GetParam().document());
    }

    // Shapes at the edge of what the stream reads itself, and past it.
    const std::pair<const char*, std::function<std::string()>> shapes[] = {
        {"line ends of CR LF", [] { return edited("\n", "\r\n"); }},
        {"line ends of CR alone",
         [] {
             // A lone carriage return is a line end in XML too and must reach the readers as a
             // line feed.
             std::string text = worked;
             std::replace(text.begin(), text.end(), '\n', '\r');
             return text;
         }},
        {"references and line ends in header texts",
         [] {
             // A line end written as such is normalised, but one written as a character reference
             // is kept. The day count therefore reads as a blank, 5, a carriage return from
             // "&#13;" and two line feeds.
             return edited("<VaRModel>Parametric<",
                           "<VaRModel>&#32; Para&amp;me&#x74;ric&lt;&gt;\r\n &#10;<",
                           edited("<Days>5<", "<Days>&#32;5&#13;&#10;\r<"));
         }},
        {"references, tabs and line ends in attribute values",
         [] {
             // Raw tabs and line ends in an attribute become blanks, with CR LF giving a single
             // one, while "&#10;" and "&#9;" keep their characters. The value also holds all five
             // predefined entities.
             return edited("Comment=\"equity\"",
                           "Comment=\"e\tq\r\nu\ri&#10;t&#9;y &lt;&amp;&gt;&quot;&apos;\"");
         }},
        {"a product name beyond ASCII", [] { return edited("ALPHA", "\xC3\x84LPHA\xE2\x82\xAC"); }},
        {"a byte-order mark", [] { return "\xEF\xBB\xBF" + worked; }},
        {"no XML declaration",
         [] { return edited("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", ""); }},
        {"a declaration in single quotes, standalone",
         [] {
             // All of this is allowed by XML: single quotes, the encoding's name in lower case,
             // the standalone part and the blank before the closing mark.
             return edited("<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
                           "<?xml version='1.0' encoding='utf-8' standalone='yes' ?>");
         }},
        {"a Latin-1 declaration", [] { return edited("UTF-8", "ISO-8859-1"); }},
        {"comments outside the sections",
         [] {
             // Covers the places before the root, inside it before the first section, and after
             // it. "<!---->" is the shortest comment there is, with no text at all.
             return edited("<VaRDocument>", "<!-- a - b --><VaRDocument><!---->",
                           edited("</VaRDocument>", "</VaRDocument><!-- end -->"));
         }},
        {"a comment between price rows",
         [] {
             return edited("      <Price Position=\"BETA\" Date=\"2026-12-18\"",
                           "<!-- c -->\n      <Price Position=\"BETA\" Date=\"2026-12-18\"");
         }},
        {"a processing instruction",
         [] { return edited("<VaRDocument>", "<VaRDocument><?x y?>"); }},
        {"CDATA in a header", [] { return edited(">Parametric<", "><![CDATA[ P ]]><"); }},
        {"a namespace on the root",
         [] { return edited("<VaRDocument>", "<VaRDocument xmlns=\"urn:x\">"); }},
        {"a prefixed element",
         [] { return edited("<VaRDocument>", "<VaRDocument xmlns:q=\"urn:q\"><q:x/>"); }},
        {"attributes spaced around their equals signs",
         [] { return edited("Close=\"102\"", "Close =\t\"102\" "); }},
        {"a price row with an end tag",
         [] { return edited("Close=\"102\"/>", "Close=\"102\"></Price>"); }},
        {"price rows holding elements and blanks",
         [] { return edited("Close=\"102\"/>", "Close=\"102\">\n <x a=\"1\"/> </Price>"); }},
        {"a price row holding text",
         [] { return edited("Close=\"102\"/>", "Close=\"102\">t</Price>"); }},
        {"text between the price rows",
         [] {
             return edited("      <Price Position=\"BETA\" Date=\"2026-12-18\"",
                           "t<Price Position=\"BETA\" Date=\"2026-12-18\"");
         }},
        {"a header after the row list",
         [] { return edited("    </Positions>\n", "    </Positions>\n    <Note>n</Note>\n"); }},
        {"the row list as the only header",
         [] { return edited("    <PortfolioName>Example book</PortfolioName>\n", ""); }},
        {"a header holding text and elements",
         [] {
             // The header's text comes in three pieces, one of them inside a child element, so
             // both readers must put it together in the same way.
             return edited("<PortfolioName>Example book<", "<PortfolioName>Example <b>x</b> book<");
         }},
        {"a parameter header holding an element",
         [] { return edited("<VaRModel>Parametric<", "<VaRModel> <m/> <"); }},
        {"an empty exchange-rate section",
         [] { return edited(section("VarExchangeRate"), "  <VarExchangeRate/>\n"); }},
        {"an empty rate list",
         [] {
             return edited(section("VarExchangeRate"),
                           "  <VarExchangeRate><Rates/></VarExchangeRate>\n");
         }},
        {"a rate list that holds text",
         [] {
             return edited(section("VarExchangeRate"),
                           "  <VarExchangeRate><Rates>r</Rates></VarExchangeRate>\n");
         }},
        {"a price row with two cells", [] { return edited(" Close=\"102\"", ""); }},
        {"a price row with one cell",
         [] { return edited(" Date=\"2026-12-17\" Close=\"102\"", ""); }},
        {"prices before the portfolio",
         [] {
             return edited(section("Portfolio"), "",
                           edited("  <VarDataPeriod>", section("Portfolio") + "  <VarDataPeriod>"));
         }},
        {"sections deep inside other elements",
         [] {
             // Two further levels lie between the root and the sections, so a reader that looked
             // for sections only directly below the root would miss them.
             return edited("<VaRDocument>", "<VaRDocument><a><b>",
                           edited("</VaRDocument>", "</b></a></VaRDocument>"));
         }},
        {"a section inside a section",
         [] {
             // A parameter section with the level 95 sits inside the day count of another section.
             // Both readers must agree on whether it counts and on what the text of Days is.
             return edited("<Days>5</Days>", "<Days>5<GetVarParam><VaRConfidenceLevel>95</"
                                             "VaRConfidenceLevel></GetVarParam></Days>");
         }},
        {"the price section repeated",
         [] { return repeated("VarDataPeriod", section("VarDataPeriod")); }},
        {"rows out of line with the positions",
         [] {
             // The third of ALPHA's five rows now names BETA; the number of rows still fits two
             // positions of five days.
             return edited("Position=\"ALPHA\" Date=\"2026-12-16\"",
                           "Position=\"BETA\" Date=\"2026-12-16\"");
         }},
        {"a product name given twice",
         [] { return edited("ProductName=\"BETA\"", "ProductName=\"ALPHA\""); }},
        {"price rows whose identifier comes back",
         [] {
             // The identifiers now run ALPHA five times, BETA, ALPHA again, then BETA three times,
             // so a reader cannot take a changed name to mean that the earlier one is finished.
             return edited("Position=\"BETA\" Date=\"2026-12-17\"",
                           "Position=\"ALPHA\" Date=\"2026-12-17\"");
         }},
        {"sixty positions, names repeated and rows out of line",
         [] {
             // more names than the readers' indexes start with room for
             std::string positions, rows;
             for (int p = 0; p < 60; ++p) {
                 // With p % 50, the positions 50 to 59 take the names P0 to P9 a second time.
                 const std::string name = "P" + std::to_string(p % 50);
                 positions += "<Position Book=\"B\" Trader=\"T\" ProductName=\"" + name +
                              "\" UnitPrice=\"" + std::to_string(1 + p % 7) +
                              "\" Quantity=\"10\" Currency=\"USD\" TradeDate=\"d\" "
                              "ValueDate=\"d\" Delta=\"1\" Duration=\"0\" Comment=\"c\"/>";
                 // Each position gets three rows, 180 in all, matching the day count of 3. When p
                 // % 9 is 4 the middle row carries the next name: p = 4 and t = 1 give "P5" with a
                 // close of 100 + 31 % 11 = 109. The rows use p itself, so P50 to P59 are names
                 // that no position has.
                 for (int t = 0; t < 3; ++t)
                     rows += "<Price Position=\"P" + std::to_string(t == 1 && p % 9 == 4 ? p + 1 : p) +
                             "\" Date=\"2026-12-1" + std::to_string(8 - t) + "\" Close=\"" +
                             std::to_string(100 + (p * 7 + t * 3) % 11) + "\"/>";
             }
             return edited(section("Portfolio"),
                           "  <Portfolio><PortfolioName>B</PortfolioName><Positions>" + positions +
                               "</Positions></Portfolio>\n",
                           edited(section("VarDataPeriod"),
                                  "  <VarDataPeriod><Days>3</Days><Prices>" + rows +
                                      "</Prices></VarDataPeriod>\n"));
         }},
        {"prices read in part", [] { return withPrice("102abc"); }},
        {"a negative price", [] { return withPrice("-5"); }},
        {"text after the root", [] { return worked + "x"; }},
        {"\"]]>\" in text", [] { return edited(">Parametric<", ">a]]>b<"); }},
        {"an unknown entity in an attribute",
         [] { return edited("Comment=\"equity\"", "Comment=\"&e;\""); }},
        {"a character reference to a control character",
         [] { return edited("Comment=\"equity\"", "Comment=\"&#1;\""); }},
        {"a 2 MB attribute value",
         [] {
             return edited("Comment=\"equity\"", "Comment=\"" + std::string(2 << 20, 'x') + "\"");
         }},
        {"two hundred nested elements", [] { return deeplyNested(200); }},
        {"a missing end tag", [] { return edited("</Prices>", ""); }},
        {"attributes without blanks between them", [] { return edited("\" Close=", "\"Close="); }},
    };

    // The parameter is an index into the shapes, so the generated tests are numbered by their
    // place in that table.
    class StreamedShape : public testing::TestWithParam<std::size_t> {};

    TEST_P(StreamedShape, ReadsAsTheTree) {
        // These tests have no name generator, so this is where a failure shows the shape's
        // description.
        SCOPED_TRACE(shapes[GetParam()].first);
        expectStreamedAsTree(bytes(shapes[GetParam()].second()));
    }

    // Range leaves out its upper end, so the indexes run from 0 to the last shape, and a new entry
    // in the table is picked up by itself.
    INSTANTIATE_TEST_SUITE_P(Shapes, StreamedShape,
                             testing::Range(std::size_t(0), std::size(shapes)));

    std::vector<std::string> conformanceDocuments() {
        std::vector<std::string> names;
        // Takes the names that end in ".xml" and have something before it; other files in the
        // folder are passed over.
        for (const std::string& name : entries(QUORVEX_CONFORMANCE_DIR))
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".xml") == 0)
                names.push_back(name);
        // A directory listing comes in no fixed order; sorting keeps the order of the tests the
        // same from one machine to the next.
        std::sort(names.begin(), names.end());
        return names;
    }

    class StreamedConformance : public testing::TestWithParam<std::string> {};

    TEST_P(StreamedConformance, ReadsAsTheTree) {
        // The file's bytes are written to the scratch folder as document.xml, so messages name
        // that file and not the one in the conformance folder.
        expectStreamedAsTree(
            bytes(readFile(std::string(QUORVEX_CONFORMANCE_DIR) + "/" + GetParam())));
    }

    // There is no index here, so file names must stay distinct once punctuation is replaced:
    // "a-b.xml" and "a_b.xml" would both become "a_b_xml", and GoogleTest requires unique names.
    std::string documentName(const testing::TestParamInfo<std::string>& param) {
        std::string name;
        for (char c : param.param)
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    }

    INSTANTIATE_TEST_SUITE_P(Documents, StreamedConformance,
                             testing::ValuesIn(conformanceDocuments()), documentName);

    // The long product name must come out whole in the result document.
    TEST(HostileDocumentDetail, KeepsAMegabyteProductNameWhole) {
        // 1 << 20 is 1,048,576 characters, which stays below the size at which the 10 MB attribute
        // in the table is refused.
        const std::string name(1 << 20, 'A');
        const ToolRun run = runTool(bytes(edited("\"ALPHA\"", "\"" + name + "\"")));
        ASSERT_EQ(run.status, 0) << run.err;
        // The closing quote after the name proves that nothing was cut off. The value 600 is
        // ALPHA's unit price of 6 times its quantity of 100.
        EXPECT_NE(run.result.find("<Row ProductName =\"" + name + "\" CurrentValue =\"600\""),
                  std::string::npos);
    }

    // A document the tool cannot hold in the memory it may use (about
    // 100 MB for the tool itself, 160 MB in all, against some 250 MB the
    // document needs): the load says so, in a single run and in a batch.
    TEST(HostileDocumentDetail, SaysThatMemoryRanOutWithTheDocumentsName) {
#ifdef QUORVEX_SANITIZED
        GTEST_SKIP() << "sanitized builds cannot run within an address-space limit";
#endif
        std::string rows;
        // No position is called GAMMA. The half million rows come after the ten that the two
        // positions need, at some 65 bytes each or about 33 MB of text, and serve only to make the
        // tree large.
        for (int k = 0; k < 500000; ++k)
            rows += "      <Price Position=\"GAMMA\" Date=\"2026-12-18\" Close=\"" +
                    std::to_string(k) + ".5\"/>\n";
        Input input = bytes(edited("    </Prices>", rows + "    </Prices>"));
        // The value is given the type rlim_t before the shift, so the 167,772,160 bytes are
        // computed in the type the limit uses.
        input.addressSpace = rlim_t{160} << 20;
        // the streamed reading keeps no text of rows past the series
        input.reader = "tree";
        // Both ways of running must keep the real cause. Each pass gets a scratch folder of its
        // own, so the second cannot find anything from the first.
        for (const bool batch : {false, true}) {
            SCOPED_TRACE(batch ? "a batch" : "a single run");
            input.batch = batch;
            const ToolRun run = runTool(input);
            EXPECT_EQ(run.status, 1);
            EXPECT_NE(run.err.find("cannot load "), std::string::npos) << run.err;
            EXPECT_NE(run.err.find("document.xml: out of memory"), std::string::npos) << run.err;
            // A parser that stops for lack of memory has not found a mistake in the document, so
            // the message must not blame its form.
            EXPECT_EQ(run.err.find("well-formed"), std::string::npos) << run.err;
            EXPECT_EQ(run.result, earlierResult);
            EXPECT_TRUE(run.leftovers.empty());
        }
    }

    // A failed load is the run's one cause: nothing after it adds another.
    TEST(HostileDocumentDetail, NamesTheDocumentOnceAndNoSecondCause) {
        const ToolRun run = runTool(bytes(""));
        ASSERT_EQ(run.status, 1);
        // Position 0 means that the message starts with these words, so nothing was printed before
        // them.
        EXPECT_EQ(run.err.find("quorvex-var: cannot load "), 0u) << run.err;
        // The first line break is also the last character, so there is exactly one line. Empty
        // output would pass this comparison by wrap-around, but the check before it has already
        // ruled that out.
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
        EXPECT_EQ(run.out, "unknown error\n")
            << "nothing but the failure line goes to standard output";
    }

} // namespace
