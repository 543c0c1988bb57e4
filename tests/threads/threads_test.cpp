// Calculators on separate threads share nothing but the currency records
// and the document parser's set-up: several computing at once give what
// each gives alone. Under ThreadSanitizer this also shows that the first
// construction of the currency records and the parser's set-up are safe.

#include <facade/VaR.hpp>
#include <support/support.hpp>

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cwchar>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

    using quorvex::testing::edited;
    using quorvex::testing::readFile;
    using quorvex::testing::wide;

    // All that one calculation leaves behind. Status starts at -1, so a record that was never
    // filled in differs from a success, which is 0.
    struct Output {
        long status = -1;
        std::string trace, document, error, loadError;
        bool operator==(const Output& other) const {
            return status == other.status && trace == other.trace && document == other.document &&
                   error == other.error && loadError == other.loadError;
        }
    };

    // One calculator computing every document in turn, `rounds` times.
    std::vector<Output> calculateAll(const std::vector<std::string>& documents,
                                     const std::string& resultPath, int rounds) {
        // The calculator writes its result to this path and the loop reads it back, so calls
        // running at the same time need different paths.
        quorvex::CVaR calculator(resultPath);
        std::string trace;
        calculator.setConsole([&trace](std::string_view text) { trace += text; });
        std::vector<Output> outputs;
        for (int round = 0; round < rounds; ++round) {
            for (const std::string& document : documents) {
                // The console callback keeps appending to the same string; clearing it first
                // limits each record to its own document.
                trace.clear();
                std::wstring given;
                Output out;
                out.status = calculator.ParametricVaR(wide(document), given);
                out.trace = trace;
                // After a failure the file may still hold the result of an earlier document, so it
                // is read only when the status is 0.
                out.document = out.status == 0 ? readFile(resultPath) : std::string();
                out.error = calculator.lastError();
                out.loadError = calculator.lastLoadError();
                outputs.push_back(out);
            }
        }
        return outputs;
    }

    TEST(Threads, CalculatorsAtOnceGiveWhatEachGivesAlone) {
        char folder[] = "/tmp/quorvex-threads-XXXXXX";
        // mkdtemp writes the unique name over the X characters in place, which is why the folder
        // is a writable array and not a pointer to a literal.
        ASSERT_NE(::mkdtemp(folder), nullptr);
        const std::string root = folder;
        const std::string worked = readFile(QUORVEX_WORKED_DOCUMENT);

        // every currency of the catalogue, a failure in the statistics and
        // a document that does not load
        std::vector<std::string> texts = {
            worked,
            edited(edited(edited(worked, ">USD<", ">EUR<"), "Currency=\"USD\"", "Currency=\"GBP\""),
                   ">99<", ">95<"),
            edited(edited(worked, ">USD<", ">JPY<"), "Currency=\"USD\"", "Currency=\"CAD\""),
            edited(edited(worked, ">USD<", ">HKD<"), "Currency=\"USD\"", "Currency=\"INR\""),
            edited(edited(worked, ">USD<", ">AUD<"), "Currency=\"USD\"", "Currency=\"XXX\""),
            edited(worked, "<Days>5<", "<Days>1<"),
            "<Portfolio>",
        };
        std::vector<std::string> documents;
        for (std::size_t i = 0; i < texts.size(); ++i) {
            documents.push_back(root + "/document" + std::to_string(i) + ".xml");
            // The temporary stream is closed at the end of the statement, so each file is complete
            // before a thread reads it.
            std::ofstream(documents.back(), std::ios::binary) << texts[i];
        }

        // all at once first, so that the first use of everything shared is concurrent
        const int threadCount = 4, rounds = 5;
        // Sized before the threads start: each one assigns just its own element and the vector
        // never reallocates, so no lock is needed.
        std::vector<std::vector<Output>> concurrent(threadCount);
        {
            std::atomic<int> ready{0};
            std::vector<std::thread> threads;
            for (int t = 0; t < threadCount; ++t) {
                // The loop variable is captured by value because it moves on while the thread
                // runs. The rest is captured by reference and outlives the threads, which are
                // joined within this block.
                threads.emplace_back([&, t] {
                    ready.fetch_add(1);
                    // Each thread counts itself in and waits for the others; otherwise the first
                    // could finish the shared set-up before the last has started.
                    while (ready.load() < threadCount)
                        std::this_thread::yield();
                    concurrent[static_cast<std::size_t>(t)] = calculateAll(
                        documents, root + "/VaR-" + std::to_string(t) + ".txt", rounds);
                });
            }
            for (std::thread& thread : threads)
                thread.join();
        }

        // The reference run comes after the concurrent one; run earlier, it would already have
        // done the first-time set-up on a single thread.
        const std::vector<Output> alone = calculateAll(documents, root + "/VaR-alone.txt", 1);
        // The indices follow the order of the texts: 0 is the unchanged document, 5 the one with a
        // single day, 6 the one that does not load. These checks make sure the intended failures
        // really occur.
        ASSERT_EQ(alone[0].status, 0) << alone[0].error;
        ASSERT_EQ(alone[5].error, "empty sample set");
        ASSERT_NE(alone[6].loadError, "");
        // Each thread holds 5 rounds of 7 documents, 35 records. Record 16 is document 2 in round
        // 2 and is compared with alone[2], so state carried over from an earlier document or round
        // would show as well.
        for (int t = 0; t < threadCount; ++t) {
            const auto& outputs = concurrent[static_cast<std::size_t>(t)];
            ASSERT_EQ(outputs.size(), documents.size() * rounds);
            for (std::size_t k = 0; k < outputs.size(); ++k)
                EXPECT_TRUE(outputs[k] == alone[k % documents.size()])
                    << "thread " << t << ", document " << k % documents.size() << ", round "
                    << k / documents.size();
        }
        std::system(("rm -rf '" + root + "'").c_str());
    }

} // namespace
