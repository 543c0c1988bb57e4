// Ten thousand calculations on one calculator give the same document each
// time, and the memory in use does not grow with the number of runs.

#include <facade/VaR.hpp>
#include <support/support.hpp>

#include <gtest/gtest.h>

#include <malloc.h>
#include <unistd.h>

#include <cwchar>
#include <fstream>
#include <sstream>
#include <string>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUORVEX_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QUORVEX_SANITIZED 1
#endif
#endif

namespace {

    using quorvex::testing::readFile;
    using quorvex::testing::wide;

    // Bytes the allocator has handed out and not yet got back.
    std::size_t bytesInUse() {
        return ::mallinfo2().uordblks;
    }

    TEST(LongRun, TenThousandCalculationsGiveOneDocumentInFlatMemory) {
#ifdef QUORVEX_SANITIZED
        // sanitizers hold freed memory back and run ten times slower
        const int runs = 1000;
#else
        const int runs = 10000;
#endif
        const int warmUp = runs / 10;
        char folder[] = "/tmp/quorvex-longrun-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        const std::string resultPath = std::string(folder) + "/VaR.txt";
        const std::string expected = readFile(QUORVEX_WORKED_RESULT);
        const std::wstring document = wide(QUORVEX_WORKED_DOCUMENT);

        quorvex::CVaR calculator(resultPath);
        std::size_t traced = 0;
        calculator.setConsole([&traced](std::string_view text) { traced += text.size(); });
        [[maybe_unused]] std::size_t baseline = 0;
        std::size_t firstTrace = 0;
        for (int run = 1; run <= runs; ++run) {
            std::wstring given;
            traced = 0;
            // every hundredth run writes its document, the others compute it
            const bool write = run % 100 == 0;
            const long status = write ? calculator.ParametricVaR(document, given)
                                      : calculator.Incremental_VaR(document);
            ASSERT_EQ(status, 0) << "run " << run << ": " << calculator.lastError();
            ASSERT_EQ(calculator.resultDocument(), expected) << "run " << run;
            if (write) {
                ASSERT_EQ(readFile(resultPath), expected) << "run " << run;
            }
            if (run == 1)
                firstTrace = traced;
            ASSERT_EQ(traced, firstTrace) << "run " << run << " traced a different length";
            ASSERT_EQ(calculator.portfolioTable.size(), 3u) << "run " << run << " kept old rows";
            if (run == warmUp)
                baseline = bytesInUse();
        }
#ifndef QUORVEX_SANITIZED
        const std::size_t grown = bytesInUse() > baseline ? bytesInUse() - baseline : 0;
        EXPECT_LT(grown, 64u * 1024u)
            << "memory in use grew by " << grown << " bytes over " << runs - warmUp << " runs";
#endif
        ::unlink(resultPath.c_str());
        ::rmdir(folder);
    }

} // namespace
