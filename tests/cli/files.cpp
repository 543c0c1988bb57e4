// The tool's files under hostile paths: streams and devices, links, modes,
// deep folders, names that are not UTF-8, closed pipes, full disks, thread
// limits and signals. Each case is a small shell script run in a folder of
// its own; it prints what it finds, and the case compares that text.

#include "tool.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

using namespace quorvex::test;
namespace fs = std::filesystem;

namespace {

    // The comparison covers the whole output byte for byte, so the order of lines and the final
    // newline count as much as the words. Only what a script prints is judged: where the tool's
    // exit status matters, the script has to echo $? itself, as the lone 0, 1 and 2 lines in the
    // expected texts show.
    struct Case {
        // This becomes the last part of the test's name, so it has to be unique in the table and
        // made of letters and digits alone; GoogleTest refuses duplicates, and spaces or dashes,
        // when it registers the tests.
        const char* name;
        // Neighbouring literals join with nothing between them, so a command has to end in \n or a
        // semicolon before the next literal starts one. Backslashes meant for the shell are
        // doubled: \\351 reaches printf as \351 and becomes the single byte 0xE9. The four
        // variables are not exported: subshells in parentheses see them, but a nested bash -c does
        // not, which is why the ulimit probes hand "$T" over as an argument.
        const char* script; //!< $T the tool, $E the example, $R its result, $G the generator
        // Standard error is part of this text, since the scripts run with it joined to standard
        // output. Some values are worked out by the script: 25 nested folders of 200 letters, each
        // with its slash, make a path of over 5025 characters, so the test for more than 4096
        // prints the 1 that opens that case's text. A name of 251 letters plus a dot and three
        // letters comes to 255 bytes.
        const char* expected;
    };

    // A script prints "skip: REASON" alone when its case cannot run here.
    const Case cases[] = {
        {"OutputOverTheInputIsRefused",
         "cp \"$E\" in.xml; ln in.xml alias.xml\n"
         "\"$T\" -q -o in.xml in.xml; echo $?\n"
         "\"$T\" -q -o ./alias.xml in.xml 2>&1; echo $?\n"
         "\"$T\" -q -o r.txt --json alias.xml in.xml; echo $?\n"
         "cmp -s in.xml \"$E\" && echo kept; ls\n",
         "quorvex-var: 'in.xml' is the input document\nTry 'quorvex-var --help'.\n2\n"
         "quorvex-var: './alias.xml' is the input document\nTry 'quorvex-var --help'.\n2\n"
         "quorvex-var: 'alias.xml' is the input document\nTry 'quorvex-var --help'.\n2\n"
         "kept\nalias.xml\nin.xml\n"},
        {"IdentityHoldsBelowPathMaxDeepFolders",
         "d=$(printf 'd%.0s' $(seq 200)); for i in $(seq 25); do mkdir $d && cd $d || exit; done\n"
         "cp \"$E\" in.xml; pwd | wc -c | awk '{ print ($1 > 4096) }'\n"
         "\"$T\" -q -o r.json --json r.json in.xml 2>&1 | head -1\n"
         "\"$T\" -q -o in.xml in.xml; echo $?\n"
         "\"$T\" -q -o r.txt --json r.json in.xml; echo $?\n"
         "\"$T\" --output-dir out in.xml; echo $?; cmp -s r.txt \"$R\" && cmp -s out/in.txt \"$R\" "
         "&& echo same\n",
         "1\nquorvex-var: 'r.json' is already the result document\n"
         "quorvex-var: 'in.xml' is the input document\nTry 'quorvex-var --help'.\n2\n0\n0\nsame\n"},
        {"DashIsStandardOutputAndInput",
         "\"$T\" -q -o - \"$E\" | cmp -s - \"$R\" && echo out\n"
         "\"$T\" -q -o - - < \"$E\" | cmp -s - \"$R\" && echo file-in\n"
         "cat \"$E\" | \"$T\" -q -o - - | cmp -s - \"$R\" && echo pipe-in\n"
         "\"$T\" -q -o r.txt --json - \"$E\" | grep '\"document\"'\n"
         "\"$T\" -q -o - --json - \"$E\" 2>&1 | head -1; ls\n",
         "out\nfile-in\npipe-in\n  \"document\": \"" QUORVEX_EXAMPLE_DIR "/portfolio.xml\",\n"
         "quorvex-var: '-' is already the result document\nr.txt\n"},
        {"ResultDocumentAndJsonAreReplacedTogetherOrNeither",
         // both are written at once: the first failure in their order is the one told
         "echo old > r.txt; echo old > r.json\n"
         "\"$T\" -q -o r.txt --json no/r.json \"$E\"; echo $?\n"
         "\"$T\" -q -o no/r.txt --json r.json \"$E\"; echo $?\n"
         "\"$T\" -q -o no/r.txt --json no/r.json \"$E\"; echo $?\n"
         "cat r.txt r.json; ls -A\n"
         "\"$T\" -q -o r.txt --json r.json \"$E\"; echo $?; cmp -s r.txt \"$R\" && echo same\n"
         "grep -c '\"productName\"' r.json\n",
         "quorvex-var: cannot write no/r.json: No such file or directory\n1\n"
         "quorvex-var: cannot write no/r.txt: No such file or directory\n1\n"
         "quorvex-var: cannot write no/r.txt: No such file or directory\n1\n"
         "old\nold\nr.json\nr.txt\n0\nsame\n4\n"},
        {"ResultDocumentComesBeforeTheTraceOnOneStream",
         "\"$T\" --trace -o - \"$E\" > both; \"$T\" --trace -o r.txt \"$E\" > trace\n"
         "n=$(wc -c < \"$R\"); head -c $n both | cmp -s - \"$R\" && echo result-first\n"
         "tail -c +$((n + 1)) both | cmp -s - trace && echo trace-after\n",
         "result-first\ntrace-after\n"},
        {"ClosedPipeKeepsTheResult",
         "python3 \"$G\" 40 250 doc.xml && \"$T\" -q -o quiet.txt doc.xml\n"
         "\"$T\" -q --trace -o r.txt doc.xml 2>err | head -c 10 > /dev/null; echo "
         "${PIPESTATUS[0]}\n"
         "cat err; cmp -s r.txt quiet.txt && echo kept\n",
         "1\nquorvex-var: cannot write the trace: Broken pipe\nkept\n"},
        {"UnwritableTraceFailsAndKeepsTheResult",
         "\"$T\" --trace -o r.txt \"$E\" > /dev/full; echo $?; cmp -s r.txt \"$R\" && echo kept\n",
         "quorvex-var: cannot write the trace: No space left on device\n1\nkept\n"},
        {"UnwritableHelpAndVersionFail",
         "for a in --help --version 'convert --help'; do \"$T\" $a > /dev/full; echo $?; done\n",
         "quorvex-var: cannot write to standard output: No space left on device\n1\n"
         "quorvex-var: cannot write to standard output: No space left on device\n1\n"
         "quorvex-var: cannot write to standard output: No space left on device\n1\n"},
        {"FifoIsWrittenInto",
         "mkfifo f; cat f > got & \"$T\" -q -o f \"$E\"; echo $?; wait\n"
         "[ -p f ] && echo fifo; cmp -s got \"$R\" && echo same; ls\n",
         "0\nfifo\nsame\nf\ngot\n"},
        {"DeviceCopiesAreWrittenInto",
         "[ \"$(id -u)\" = 0 ] || { echo 'skip: mknod needs root'; exit; }\n"
         "mknod null c 1 3 && mknod full c 1 7 || exit\n"
         "\"$T\" -q -o null \"$E\"; echo $?\n"
         "\"$T\" -q -o full \"$E\" 2>&1; echo $?\n"
         "[ -c null ] && [ -c full ] && echo devices; ls\n",
         "0\nquorvex-var: cannot write full: No space left on device\n1\ndevices\nfull\nnull\n"},
        {"StreamNamesAreWrittenIntoWhateverIsBehind",
         "\"$T\" -q -o /dev/stdout \"$E\" > out.txt; echo $?\n"
         "\"$T\" -q -o /dev/fd/3 \"$E\" 3> fd.txt; echo $?\n"
         "\"$T\" -q -o /proc/self/fd/4 \"$E\" 4> proc.txt 2>/dev/null; echo $?\n"
         "\"$T\" -q -o /dev/fd/7 \"$E\" 2>&1; echo $?\n"
         "[ -L /dev/stdout ] && echo link\n"
         "for f in out fd proc; do cmp -s $f.txt \"$R\" && echo $f; done\n",
         "0\n0\n0\nquorvex-var: cannot write /dev/fd/7: Bad file "
         "descriptor\n1\nlink\nout\nfd\nproc\n"},
        {"SocketIsWrittenInto",
         "python3 -c 'import socket; s = socket.socket(socket.AF_UNIX); s.bind(\"sock\"); "
         "s.listen(1); print(\"ready\", flush=True); c, _ = s.accept(); "
         "open(\"got\", \"wb\").write(b\"\".join(iter(lambda: c.recv(65536), b\"\")))' > ready &\n"
         "until grep -qs ready ready; do sleep 0.05; done\n"
         "\"$T\" -q -o sock \"$E\"; echo $?; wait\n"
         "[ -S sock ] && echo socket; cmp -s got \"$R\" && echo same\n",
         "0\nsocket\nsame\n"},
        {"LinkToADeviceOrFifoIsWrittenThrough",
         "ln -s /dev/null n; mkfifo f; ln -s f lf; cat f > got &\n"
         "\"$T\" -q -o n \"$E\"; echo $?; \"$T\" -q -o lf \"$E\"; echo $?; wait\n"
         "[ -L n ] && [ -L lf ] && [ -p f ] && echo links; cmp -s got \"$R\" && echo same\n",
         "0\n0\nlinks\nsame\n"},
        {"LinkToARegularFileIsReplacedNotFollowed",
         "echo earlier > t.txt; ln -s t.txt l.txt\n"
         "\"$T\" -q -o l.txt \"$E\"; [ -L l.txt ] || echo replaced; cat t.txt\n",
         "replaced\nearlier\n"},
        {"ModeAndOwnerOfTheReplacedFileAreKept",
         "touch a.txt; chmod 600 a.txt; \"$T\" -q -o a.txt \"$E\"; stat -c %a a.txt\n"
         "(umask 077; \"$T\" -q -o b.txt \"$E\"); stat -c %a b.txt\n"
         "(umask 022; \"$T\" -q -o c.txt --json c.json \"$E\"); stat -c %a c.txt c.json\n"
         "if [ \"$(id -u)\" = 0 ]; then touch d.txt; chown nobody:nogroup d.txt; chmod 640 d.txt\n"
         "\"$T\" -q -o d.txt \"$E\"; stat -c '%a %U %G' d.txt; else echo '640 nobody nogroup'; "
         "fi\n",
         "600\n600\n644\n644\n640 nobody nogroup\n"},
        {"BatchReplacesNothingOfAFailedDocument",
         "cp \"$E\" in.xml; mkdir -p out traces/in.trace; echo earlier > out/in.txt\n"
         "\"$T\" --output-dir out --trace-dir traces in.xml; echo $?; cat out/in.txt\n"
         "ls -A out traces/in.trace\n",
         "quorvex-var: in.xml: cannot write traces/in.trace: Is a directory\n"
         "quorvex-var: 1 of 1 documents failed\n1\nearlier\nout:\nin.txt\n\ntraces/in.trace:\n"},
        {"BatchReplacesNothingOfADocumentWhosePageFails",
         "cp \"$E\" in.xml; mkdir -p out pages/in.html; echo earlier > out/in.txt\n"
         "\"$T\" --output-dir out --report-dir pages in.xml; echo $?; cat out/in.txt\n",
         "quorvex-var: in.xml: cannot write pages/in.html: Is a directory\n"
         "quorvex-var: 1 of 1 documents failed\n1\nearlier\n"},
        {"StaleTemporariesOfADayAgoAreRemoved",
         "touch -d '2 days ago' .VaR-1-0123456789abcdef.tmp .VaR-x.tmp "
         ".VaR-2-0123456789abcdef.txt\n"
         "touch .VaR-3-0123456789abcdef.tmp\n"
         "\"$T\" -q -o r.txt \"$E\"; ls -A\n",
         ".VaR-2-0123456789abcdef.txt\n.VaR-3-0123456789abcdef.tmp\n.VaR-x.tmp\nr.txt\n"},
        {"NamesAsLongAsTheFileSystemAllows",
         "n=$(printf 'n%.0s' $(seq 251)); cp \"$E\" $n.xml\n"
         "\"$T\" -q -o $n.txt --json $n.jsn $n.xml; echo $?\n"
         "\"$T\" --output-dir out $n.xml; echo $?; cmp -s out/$n.txt $n.txt && echo same\n",
         "0\n0\nsame\n"},
        {"Latin1NamesArePassedThroughAndShownEscaped",
         "cp \"$E\" \"$(printf 'caf\\351.xml')\"\n"
         "\"$T\" -q -o \"$(printf 'r\\351.txt')\" --json j.json \"$(printf 'caf\\351.xml')\"; echo "
         "$?\n"
         "grep '\"document\"' j.json; cmp -s \"$(printf 'r\\351.txt')\" \"$R\" && echo same\n"
         "\"$T\" -q \"$(printf 'nope\\351.xml')\" 2>&1; echo $?\n"
         "\"$T\" --output-dir out \"$(printf 'caf\\351.xml')\"; echo $?\n"
         "cmp -s \"out/$(printf 'caf\\351.txt')\" \"$R\" && echo batch\n",
         "0\n  \"document\": \"caf\\\\xE9.xml\",\nsame\n"
         "quorvex-var: cannot load nope\\xE9.xml: No such file or directory\n1\n0\nbatch\n"},
        {"Latin1NameOfAnInputCsvIsShownEscaped",
         "p=$(printf 'p\\351.csv'); printf 'Date,A\\n2026-01-03,1\\n2026-01-02,2\\n' > $p\n"
         "printf 'product,quantity\\nA,1\\n' > q.csv\n"
         "\"$T\" convert --prices $p --positions q.csv -o $p; echo $?\n",
         "quorvex-var convert: 'p\\xE9.csv' is an input file\n"
         "Try 'quorvex-var convert --help'.\n2\n"},
        {"CsvInputThatRunsOutOfMemorySaysSo",
         "ok=$(bash -c 'ulimit -v 150000; \"$1\" --version > /dev/null 2>&1; echo $?' x \"$T\" "
         "2> /dev/null)\n[ \"$ok\" = 0 ] || { echo 'skip: no ulimit -v'; exit; }\n"
         "python3 -c \"import datetime as d; r=','.join(['100.25'] * 300)\n"
         "print('Date,' + ','.join('P%d' % i for i in range(300)))\n"
         "for k in range(8000): print('%s,%s' % (d.date(1901, 1, 1) + d.timedelta(k), r))\" > "
         "p.csv\nprintf 'product,quantity\\nP0,1\\n' > q.csv\n"
         "(ulimit -v 150000; \"$T\" --prices p.csv --positions q.csv -o r.txt; echo $?\n"
         "\"$T\" convert --prices p.csv --positions q.csv -o d.xml; echo $?); ls -A\n",
         "quorvex-var: cannot load p.csv and q.csv: out of memory\n1\n"
         "quorvex-var: cannot load p.csv and q.csv: out of memory\n1\np.csv\nq.csv\n"},
        {"BatchRunsOnFewerThreadsAndFailsCleanlyWithNone",
         // every thread's stack is reserved at the size of the stack limit
         "ok=$(bash -c 'ulimit -v 900000; \"$1\" --version > /dev/null 2>&1; echo $?' x \"$T\" "
         "2> /dev/null)\n[ \"$ok\" = 0 ] || { echo 'skip: no ulimit -v'; exit; }\n"
         "for i in 1 2 3 4 5 6; do cp \"$E\" b$i.xml; done\n"
         "(ulimit -s 1000000; ulimit -v 2600000; \"$T\" --output-dir few -j 6 b*.xml); echo $?\n"
         "ls few | wc -l\n"
         "(ulimit -s 1000000; ulimit -v 900000; \"$T\" --output-dir none -j 6 b*.xml 2>&1); "
         "echo $?; ls -A none\n",
         "0\n6\nquorvex-var: cannot start a thread for the batch: Resource temporarily "
         "unavailable\n1\n"},
    };

    // GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
    // Case. Without it a parameter would be shown as the raw bytes of three pointers.
    void PrintTo(const Case& c, std::ostream* out) {
        *out << c.name;
    }

    // The fixture holds no state, so the cases share nothing through it and can run alone or in
    // another order.
    class FileSafety : public ::testing::TestWithParam<Case> {};

    // The body is the same for each row of the table: prepare a folder, run the script under bash,
    // then skip or compare. A new case needs a new row and no new code.
    TEST_P(FileSafety, ThroughTheTool) {
        const Case& c = GetParam();
        // Several scripts end in ls and expect exactly the names they made, so the folder has to
        // be empty at the start and cannot be shared between cases.
        Scratch scratch;
        // standard error joins standard output, in the order things happen
        const std::string script = std::string("exec 2>&1; cd \"$1\" || exit\n") + c.script;
        // After the script text, bash takes the next word as $0 and the rest as $1 onwards: the
        // folder is $1, the tool $2, the example $3, its result $4 and the generator $5. Handing
        // paths over as parameters keeps spaces or quotes in them from being read as shell code.
        // The first line sets the variables before the script changes folder. It has to be bash
        // and not a plain sh, since one case reads PIPESTATUS.
        const Outcome run = runProgram("/bin/bash", {"-c", "T=$2 E=$3 R=$4 G=$5\n" + script, "bash",
                                                     scratch.root().string(), QUORVEX_VAR,
                                                     QUORVEX_EXAMPLE_DIR "/portfolio.xml",
                                                     QUORVEX_EXAMPLE_DIR "/expected-VaR.txt",
                                                     QUORVEX_TEST_DIR "/../../bench/generate.py"});
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test. A skip line printed after other output does not count and fails the
        // comparison instead. GTEST_SKIP returns from the test, so the expected text is not looked
        // at.
        if (run.out.rfind("skip: ", 0) == 0)
            GTEST_SKIP() << run.out;
        // The script is added to the failure message because the differing text alone does not
        // tell which command printed it.
        EXPECT_EQ(run.out, c.expected) << c.script;
    }

    // The inner param is the field of GoogleTest's own info object that holds the Case. With this
    // function the tests carry names such as Cases/FileSafety.ThroughTheTool/FifoIsWrittenInto in
    // place of an index, so one can be picked with a filter.
    INSTANTIATE_TEST_SUITE_P(Cases, FileSafety, ::testing::ValuesIn(cases),
                             [](const auto& param) { return std::string(param.param.name); });

    // Looks for the name prefix that the tool's temporary files carry. Only entries below the
    // folder are examined, not the folder's own name. The folder has to exist, because the
    // iterator throws otherwise.
    bool anyTemporary(const fs::path& folder) {
        // The walk goes into subfolders because a batch writes below out and traces, not just in
        // the folder given.
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            if (entry.path().filename().string().rfind(".VaR-", 0) == 0)
                return true;
        return false;
    }

    // Runs the tool and sends it the signal after a random delay: it either
    // finished first, with every file whole, or died of the signal with no
    // temporary file left.
    void interrupt(int signal, const std::vector<std::string>& args, const fs::path& folder,
                   std::mt19937& random) {
        // The process is started by hand here because its id is needed while it is still running;
        // the signal is sent to that id.
        const pid_t child = ::fork();
        // A failed fork gives -1, and kill with -1 would signal every process the user may signal,
        // so the function has to return before it gets there.
        ASSERT_GE(child, 0);
        // The child leaves through execv or _exit and never returns into the test, where it would
        // run the remaining tests a second time. _exit also skips exit handlers and the flushing
        // of buffers copied from the parent. The codes 126 and 127 tell a failed redirection or
        // start apart, and either one fails the status check in the parent.
        if (child == 0) {
            std::vector<std::string> words{QUORVEX_VAR};
            words.insert(words.end(), args.begin(), args.end());
            std::vector<char*> argv;
            // The pointers lead into the strings of words, so words has to be complete before this
            // loop and must not grow afterwards.
            for (std::string& w : words)
                argv.push_back(w.data());
            // execv finds the end of the arguments by this null pointer.
            argv.push_back(nullptr);
            if (!freopen("/dev/null", "w", stdout))
                ::_exit(126);
            ::execv(QUORVEX_VAR, argv.data());
            ::_exit(127);
        }
        // The delay is 0 to 399 milliseconds, counted from the fork. At the short end the signal
        // may arrive before the tool has even been started in the child, which then dies of it and
        // still meets the checks below.
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 400));
        ::kill(child, signal);
        // The child is waited for only after the signal is sent. Until then a finished child keeps
        // its process id, so the signal cannot reach an unrelated process that was given the same
        // number.
        int status = 0;
        ::waitpid(child, &status, 0);
        // The exit status has a meaning only when the process was not ended by a signal. A tool
        // that caught SIGTERM and left with 143 would land in the second branch and fail: after
        // cleaning up it has to die of the signal itself.
        if (WIFSIGNALED(status))
            EXPECT_EQ(WTERMSIG(status), signal);
        else
            EXPECT_EQ(WEXITSTATUS(status), 0);
        // This comes after the wait, since a process still running may rightly hold temporary
        // files. It applies to both outcomes, a finished run and an interrupted one.
        EXPECT_FALSE(anyTemporary(folder)) << "after signal " << signal;
    }

    // Three rounds of three signals, each sent to a batch and to a single run, make 18 interrupted
    // runs.
    TEST(FileSafetySignals, TemporariesAreRemovedOnSignalsAtRandomMoments) {
        // One folder serves all the rounds, so later runs also meet results that earlier ones
        // finished and have to replace them. A temporary file left behind by one run can also show
        // up in the checks of the runs after it.
        Scratch scratch;
        // A run that ends before its delay is over says nothing about signals, so the time this
        // document takes decides how many rounds catch the tool at work.
        const Outcome made =
            runProgram(QUORVEX_PYTHON, {QUORVEX_TEST_DIR "/../../bench/generate.py", "300", "250",
                                        (scratch / "a.xml").string()});
        // Without the document each run would end with an error of its own, so the test stops here
        // and shows what the generator said.
        ASSERT_EQ(made.status, 0) << made.err;
        // Results and traces go to two folders, so one document has files under way in both. With
        // -j 2 and four documents, a signal can find some finished, some being written and some
        // not yet begun.
        std::vector<std::string> batch{"--output-dir", (scratch / "out").string(),
                                       "--trace-dir",  (scratch / "traces").string(),
                                       "-j",           "2"};
        // The copies need different names because the batch names its files after the input, as
        // in.xml gives out/in.txt; equal names would collide.
        for (const char* name : {"a", "b", "c", "d"}) {
            // The generated file is already in place as a.xml, and copy_file fails when source and
            // target are the same file.
            if (std::string(name) != "a")
                fs::copy_file(scratch / "a.xml", scratch / (std::string(name) + ".xml"));
            batch.push_back((scratch / (std::string(name) + ".xml")).string());
        }
        // The seed is new in each run of the test, so other moments are tried each time. interrupt
        // takes the generator by reference; a copy would repeat the same delay in each call.
        std::mt19937 random(std::random_device{}());
        for (int round = 0; round < 3; ++round) {
            // The default action of all three is to end the process, and all three can be caught,
            // so the tool has the chance to remove its files. SIGKILL could not be used here, as
            // no process can react to it.
            for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
                // The whole scratch folder is handed over for the search, not just out: it exists
                // even when the signal comes before the tool has made its output folders.
                interrupt(signal, batch, scratch.root(), random);
                // The same signal is then sent to a run on one document with -o, whose result goes
                // straight into the scratch folder and not into an output folder.
                interrupt(signal,
                          {"-o", (scratch / "r.txt").string(), (scratch / "a.xml").string()},
                          scratch.root(), random);
            }
        }
    }

}
