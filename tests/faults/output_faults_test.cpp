// The result document under faults of the file system. Whatever goes
// wrong, the calculation reports a failure that names the path and the
// system's reason, the earlier document stays whole, no temporary file is
// left beside it, and nothing outside the result path is touched.

#include <facade/VaR.hpp>
#include <support/support.hpp>

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

    using quorvex::testing::entries;
    using quorvex::testing::readFile;
    using quorvex::testing::wide;
    using quorvex::testing::writeFile;

    // Planted at the result path before a run. It looks nothing like a real result, so finding it
    // afterwards means that the run did not replace the document.
    const std::string earlier = "<Head>the earlier run's document</Head>";

    // lstat looks at the link itself; stat would follow it and never report a link. A path that
    // does not exist gives false.
    bool isLink(const std::string& path) {
        struct stat info {};
        return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
    }

    bool isDirectory(const std::string& path) {
        struct stat info {};
        return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    }

    // The initial -1 is neither the 0 of a success nor the 1 of a reported failure, so a run that
    // never delivered its outcome fails either expectation.
    struct Outcome {
        long status = -1;
        std::string error;
    };

    // Runs one calculation with a fresh calculator, so no error text carries over from an earlier
    // run. The error is copied out before the calculator is destroyed.
    Outcome calculate(const std::string& document, const std::string& resultPath) {
        quorvex::CVaR calculator(resultPath);
        calculator.setConsole(quorvex::ConsoleWriter());
        std::wstring given;
        Outcome outcome;
        outcome.status = calculator.ParametricVaR(wide(document), given);
        outcome.error = calculator.lastError();
        return outcome;
    }

    // The same calculation in a child process that runs as an ordinary
    // user: permissions do not stop the superuser.
    Outcome calculateAsUser(const std::string& document, const std::string& resultPath) {
        // An ordinary user is already bound by permissions, so the calculation can run in this
        // process.
        if (::geteuid() != 0)
            return calculate(document, resultPath);
        int pipeEnds[2];
        if (::pipe(pipeEnds) != 0)
            return {};
        // The child drops its privileges for good, which is why this happens in a separate
        // process: the test itself still needs them for later steps and cleanup.
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(pipeEnds[0]);
            const passwd* nobody = ::getpwnam("nobody");
            const uid_t uid = nobody ? nobody->pw_uid : 65534;
            const gid_t gid = nobody ? nobody->pw_gid : 65534;
            // The group must change first, since after setuid the process may no longer change its
            // group. The child leaves through _exit so that it neither runs the test program's
            // exit handlers nor flushes output buffers copied from the parent.
            if (::setgid(gid) != 0 || ::setuid(uid) != 0)
                ::_exit(3);
            const Outcome outcome = calculate(document, resultPath);
            // Status and error travel as one text, for example "1\ncannot write ...". The parent
            // splits at the first line break, so the error text may contain more of them.
            const std::string report = std::to_string(outcome.status) + "\n" + outcome.error;
            if (::write(pipeEnds[1], report.data(), report.size()) < 0)
                ::_exit(4);
            ::_exit(0);
        }
        ::close(pipeEnds[1]);
        std::string report;
        char buffer[512];
        ssize_t got = 0;
        // Reading ends when the last write end is closed, so the parent has to close its own copy
        // beforehand or it would wait forever. Draining the pipe before waitpid also keeps a long
        // report from blocking the child.
        while ((got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0)
            report.append(buffer, static_cast<std::size_t>(got));
        ::close(pipeEnds[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        Outcome outcome;
        const auto end = report.find('\n');
        // An exit code of 3 or 4, death by a signal or a report without a line break leaves the
        // outcome at its initial -1 with an empty error.
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && end != std::string::npos) {
            outcome.status = std::stol(report.substr(0, end));
            outcome.error = report.substr(end + 1);
        }
        return outcome;
    }

    // A private folder for one test, holding a copy of the worked document and removed with all
    // its contents when the object goes. The tests put their result folder inside it, next to
    // files that a run must not touch.
    class Scratch {
      public:
        explicit Scratch(const std::string& parent = "/tmp") {
            // mkdtemp overwrites the six X in place, so it needs a writable string and not a
            // literal.
            std::string name = parent + "/quorvex-faults-XXXXXX";
            if (::mkdtemp(&name[0]) == nullptr)
                throw std::runtime_error("cannot make a scratch folder in " + parent);
            // mkdtemp creates the folder for its owner alone. The wider mode set next lets the
            // child running as another user reach the document and the result folder.
            root_ = name;
            ::chmod(root_.c_str(), 0755);
            document_ = root_ + "/portfolio.xml";
            writeFile(document_, readFile(QUORVEX_WORKED_DOCUMENT));
            ::chmod(document_.c_str(), 0644);
        }
        ~Scratch() {
            // Write permission is restored first, because a test may have made a folder read-only,
            // and an ordinary user cannot delete entries from such a folder.
            std::system(("chmod -R u+w '" + root_ + "'; rm -rf '" + root_ + "'").c_str());
        }
        // A copy would remove the same folder a second time, possibly while the other object still
        // uses it.
        Scratch(const Scratch&) = delete;
        Scratch& operator=(const Scratch&) = delete;

        const std::string& root() const { return root_; }
        const std::string& document() const { return document_; }
        std::string folder(const std::string& name) const {
            const std::string path = root_ + "/" + name;
            ::mkdir(path.c_str(), 0755);
            return path;
        }

      private:
        std::string root_, document_;
    };

    // Any name containing ".VaR-" counts as a temporary file; the result name VaR.txt does not
    // contain it.
    void expectNoTemporaryFiles(const std::string& folder) {
        for (const std::string& name : entries(folder))
            EXPECT_EQ(name.find(".VaR-"), std::string::npos)
                << "left behind: " << folder << "/" << name;
    }

    // -- faults that end in a failure -----------------------------------------

    struct Fault {
        // Also the source of the test's name, through faultName, so it must stay unique in the
        // table after the replacement of characters there.
        const char* name;
        //! prepares the fault in the folder and returns the result path
        std::function<std::string(const std::string& folder)> prepare;
        const char* reason; //!< the system's reason, as the message must give it
        bool asUser;        //!< needs the permissions of an ordinary user
    };

    // GoogleTest finds this by argument-dependent lookup and prints the name in its messages;
    // without it, it would dump the bytes of the struct.
    void PrintTo(const Fault& fault, std::ostream* out) {
        *out << fault.name;
    }

    class FailedWrite : public testing::TestWithParam<Fault> {};

    TEST_P(FailedWrite, NamesPathAndReasonAndKeepsWhatWasThere) {
        const Fault& fault = GetParam();
        Scratch scratch;
        const std::string folder = scratch.folder("out");
        // The fault is prepared by the test process itself, before any change of user, so it can
        // set modes and create files freely.
        const std::string resultPath = fault.prepare(folder);

        const Outcome outcome = fault.asUser ? calculateAsUser(scratch.document(), resultPath)
                                             : calculate(scratch.document(), resultPath);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.error,
                  "cannot write the result document " + resultPath + ": " + fault.reason);
        // Content is compared only where a file is left to read. A directory at the path and a
        // missing path are passed over, so among the faults below this applies to the folder that
        // is not writable.
        if (!isDirectory(resultPath) && ::access(resultPath.c_str(), F_OK) == 0) {
            EXPECT_EQ(readFile(resultPath), earlier);
        }
        expectNoTemporaryFiles(folder);
    }

    const Fault faults[] = {
        {"the result path is a directory",
         [](const std::string& folder) {
             const std::string path = folder + "/VaR.txt";
             ::mkdir(path.c_str(), 0755);
             // The directory gets an entry so that it is not empty and a plain rmdir could not
             // clear the way for the document.
             writeFile(path + "/inside", earlier);
             return path;
         },
         "Is a directory", false},
        {"the result folder does not exist",
         [](const std::string& folder) { return folder + "/missing/VaR.txt"; },
         "No such file or directory", false},
        {"the result folder is not writable",
         [](const std::string& folder) {
             const std::string path = folder + "/VaR.txt";
             // The earlier document stays writable for its owner and only the folder is closed.
             // Replacing a file needs write permission on its folder, so the run must fail even
             // where writing straight into the file would have worked.
             writeFile(path, earlier);
             ::chmod(path.c_str(), 0644);
             ::chmod(folder.c_str(), 0555);
             return path;
         },
         "Permission denied", true},
    };

    // GoogleTest takes letters, digits and underscores in a parameter name, so "the result path is
    // a directory" becomes "the_result_path_is_a_directory". The cast matters because isalnum is
    // undefined for negative char values.
    std::string faultName(const testing::TestParamInfo<Fault>& info) {
        std::string name;
        for (const char* p = info.param.name; *p; ++p)
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    }

    INSTANTIATE_TEST_SUITE_P(Faults, FailedWrite, testing::ValuesIn(faults), faultName);

    // The document is replaced, not written into: a read-only earlier
    // document in a folder the user may write gives way.
    TEST(ResultPath, ReadOnlyEarlierDocumentIsReplacedWhole) {
        Scratch scratch;
        const std::string folder = scratch.folder("out");
        const std::string path = folder + "/VaR.txt";
        writeFile(path, earlier);
        ::chmod(path.c_str(), 0444);
        // Under the superuser the calculation runs as another user, who must own the folder to
        // replace anything in it. The group argument of -1 leaves the group unchanged, and the
        // earlier document keeps its owner and its read-only mode.
        if (::geteuid() == 0) {
            const passwd* nobody = ::getpwnam("nobody");
            ASSERT_EQ(
                ::chown(folder.c_str(), nobody ? nobody->pw_uid : 65534, static_cast<gid_t>(-1)),
                0);
        }
        const Outcome outcome = calculateAsUser(scratch.document(), path);
        EXPECT_EQ(outcome.status, 0) << outcome.error;
        EXPECT_EQ(readFile(path), readFile(QUORVEX_WORKED_RESULT));
        expectNoTemporaryFiles(folder);
    }

    // -- links: replaced, never followed ---------------------------------------

    TEST(ResultPath, LinkToAnotherFileIsReplacedAndTheFileUntouched) {
        Scratch scratch;
        const std::string folder = scratch.folder("out");
        // The linked file lies outside the result folder, so a change to it can only come from
        // following the link.
        const std::string victim = scratch.root() + "/victim.txt";
        writeFile(victim, "someone else's file\n");
        const std::string path = folder + "/VaR.txt";
        ASSERT_EQ(::symlink(victim.c_str(), path.c_str()), 0);

        const Outcome outcome = calculate(scratch.document(), path);
        ASSERT_EQ(outcome.status, 0) << outcome.error;
        EXPECT_EQ(readFile(victim), "someone else's file\n");
        // Reading the path alone could not tell a new file from a link to one, so the link itself
        // has to be gone.
        EXPECT_FALSE(isLink(path));
        EXPECT_EQ(readFile(path), readFile(QUORVEX_WORKED_RESULT));
        expectNoTemporaryFiles(folder);
    }

    TEST(ResultPath, DanglingLinkIsReplacedAndItsTargetNeverCreated) {
        Scratch scratch;
        const std::string folder = scratch.folder("out");
        const std::string target = scratch.root() + "/planted.txt";
        const std::string path = folder + "/VaR.txt";
        // symlink does not need its target to exist. Opening such a link for creation would make
        // the target file, which is what the check after the run looks for.
        ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);

        const Outcome outcome = calculate(scratch.document(), path);
        ASSERT_EQ(outcome.status, 0) << outcome.error;
        EXPECT_NE(::access(target.c_str(), F_OK), 0) << "the link was followed";
        EXPECT_FALSE(isLink(path));
        EXPECT_EQ(readFile(path), readFile(QUORVEX_WORKED_RESULT));
    }

    // -- a full file system ----------------------------------------------------

    // CI mounts a small tmpfs and names it in QUORVEX_SMALL_TMPFS.
    TEST(ResultPath, FullFileSystemFailsAndKeepsTheEarlierDocument) {
        const char* mount = std::getenv("QUORVEX_SMALL_TMPFS");
        if (mount == nullptr || *mount == '\0') {
            // Where this variable is set, a missing mount fails the test rather than skipping it,
            // so a broken setup cannot pass unnoticed. Its value is not read; being set is enough.
            if (std::getenv("QUORVEX_REQUIRE_FAULT_MOUNTS"))
                FAIL() << "QUORVEX_SMALL_TMPFS names no file system";
            GTEST_SKIP() << "set QUORVEX_SMALL_TMPFS to a small tmpfs to run this test";
        }
        // The scratch folder lies on the small file system, so the result and any file written
        // beside it meet the full disk. The input and the earlier document must be in place before
        // the filler takes the remaining room.
        Scratch scratch(mount);
        const std::string folder = scratch.folder("out");
        const std::string path = folder + "/VaR.txt";
        writeFile(path, earlier);

        // fill what is left, to the last byte
        const std::string filler = scratch.root() + "/filler";
        {
            const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ASSERT_GE(fd, 0);
            // Whole blocks fill the space quickly and single bytes then take what a block no
            // longer fits into. A short write still returns a positive count and keeps the loop
            // going.
            const std::string block(4096, 'f');
            while (::write(fd, block.data(), block.size()) > 0) {
            }
            while (::write(fd, block.data(), 1) > 0) {
            }
            // errno is checked before close, which could change it. Another reason for the failed
            // write would mean that the disk is not full and the test is void.
            EXPECT_EQ(errno, ENOSPC);
            ::close(fd);
        }

        const Outcome outcome = calculate(scratch.document(), path);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.error,
                  "cannot write the result document " + path + ": No space left on device");
        EXPECT_EQ(readFile(path), earlier);
        expectNoTemporaryFiles(folder);

        ::unlink(filler.c_str());
        // With the space free again the same path must succeed, which shows that the failed run
        // left nothing in the way.
        const Outcome again = calculate(scratch.document(), path);
        EXPECT_EQ(again.status, 0) << again.error;
        EXPECT_EQ(readFile(path), readFile(QUORVEX_WORKED_RESULT));
    }

    // -- a run killed while writing ----------------------------------------------

    // Sixty positions with long names: a result document of about 600 kB.
    std::string largeDocument() {
        const int positions = 60, days = 3;
        std::string positionRows, priceRows;
        for (int p = 0; p < positions; ++p) {
            // Each name has 10002 or 10003 characters, so the sixty names alone come to 600170,
            // enough for the size the kill test demands.
            const std::string name = "P" + std::to_string(p) + std::string(10000, 'n');
            positionRows += "<Position a=\"\" b=\"\" ProductName=\"" + name + "\" UnitPrice=\"" +
                            std::to_string(p + 1) +
                            "\" Quantity=\"10\" Currency=\"USD\" g=\"\" h=\"\" i=\"1\" j=\"0\" "
                            "k=\"\"/>\n";
            // Prices follow position by position, three rows for each. They vary between 100 and
            // 116 so that no series is flat: position 0 gets 100, 113 and 109, position 1 gets
            // 107, 103 and 116.
            for (int t = 0; t < days; ++t)
                priceRows += "<Price a=\"\" b=\"\" Close=\"" +
                             std::to_string(100 + (p * 7 + t * 13) % 17) + "\"/>\n";
        }
        return "<?xml version=\"1.0\"?>\n<Doc>\n"
               "<GetVarParam><VaRHoldingPeriod>10</VaRHoldingPeriod>"
               "<VaRConfidenceLevel>99</VaRConfidenceLevel>"
               "<ReportingCurrency>USD</ReportingCurrency></GetVarParam>\n"
               "<Portfolio><Name>big</Name><Positions>\n" +
               positionRows + "</Positions></Portfolio>\n<VarDataPeriod><Days>" +
               std::to_string(days) + "</Days><Prices>\n" + priceRows +
               "</Prices></VarDataPeriod>\n</Doc>\n";
    }

    TEST(ResultPath, RunKilledWhileWritingLeavesTheEarlierOrTheWholeDocument) {
        Scratch scratch;
        const std::string folder = scratch.folder("out");
        const std::string path = folder + "/VaR.txt";
        const std::string document = scratch.root() + "/large.xml";
        writeFile(document, largeDocument());

        // the document a completed run leaves, and how long a run takes
        const auto started = std::chrono::steady_clock::now();
        // The reference goes outside the result folder, so the path under test is not touched
        // before the first round.
        const Outcome reference = calculate(document, scratch.root() + "/reference.txt");
        const auto runTime = std::chrono::steady_clock::now() - started;
        ASSERT_EQ(reference.status, 0) << reference.error;
        const std::string complete = readFile(scratch.root() + "/reference.txt");
        ASSERT_GT(complete.size(), 600000u);

        // The fixed seed repeats the sequence of random draws, but the delays still scale with the
        // measured run time.
        std::mt19937 random(20240611);
        const auto microseconds =
            std::chrono::duration_cast<std::chrono::microseconds>(runTime).count();
        int sawComplete = 0;
        for (int round = 0; round < 30; ++round) {
            // Each round starts from the earlier text again, so a whole document found after the
            // kill was written in that very round.
            writeFile(path, earlier);
            const pid_t child = ::fork();
            if (child == 0) {
                // The child calculates until it is killed and never returns into the test program.
                // The kill can therefore also hit a later run, while it replaces a document that
                // is already complete.
                for (;;)
                    calculate(document, path);
            }
            // kill anywhere in the first three runs; the last round lets one finish
            const long delay = round == 29 ? 2 * microseconds
                                           : std::uniform_int_distribution<long>(
                                                 microseconds / 2, 3 * microseconds)(random);
            // If a run takes 200 ms, the kill comes between 100 and 600 ms after the fork, and in
            // the last round at 400 ms.
            std::this_thread::sleep_for(std::chrono::microseconds(delay));
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);

            // The child has been waited for, so nothing can change the file while it is read.
            // Leftover temporary files are not checked here, since SIGKILL gives a process no
            // chance to clean up.
            const std::string found = readFile(path);
            if (found != earlier) {
                // The size is compared first: a shortened document then shows up as two numbers
                // instead of two very long texts.
                ASSERT_EQ(found.size(), complete.size())
                    << "a partial document after round " << round;
                ASSERT_EQ(found, complete) << "a mixed document after round " << round;
                ++sawComplete;
            }
        }
        EXPECT_GT(sawComplete, 0) << "no run got as far as its document: the test proves nothing";
    }

} // namespace
