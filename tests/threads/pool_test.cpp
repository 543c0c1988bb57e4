// The calculator's worker threads: every part once, from any number of
// callers at once, failures by their lowest part, and the same bits in
// every figure whatever the number of threads, and a caller's own thread
// count beside the process's.

#include <calculator/pool.hpp>
#include <calculator/results.hpp>
#include <calculator/standard.hpp>
#include <json/json.hpp>

#include <ql/errors.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace quorvex;

namespace {

    // the thread count of the process's pool for one test, put back afterwards
    class Threads {
      public:
        explicit Threads(std::size_t count) { setThreadCount(count); }
        ~Threads() { setThreadCount(0); }
        Threads(const Threads&) = delete;
        Threads& operator=(const Threads&) = delete;
    };

    Inputs book(std::size_t n, std::size_t N) {
        Inputs inputs;
        inputs.returns = ReturnMatrix(n, N);
        for (std::size_t i = 0; i < n; ++i) {
            inputs.names.push_back("P" + std::to_string(i));
            // long and short positions, one of them flat
            inputs.values.push_back((i % 5 == 3 ? -1.0 : 1.0) * (50.0 + double(i % 11)));
            inputs.oldestPrices.push_back(20.0 + double(i % 3));
            for (std::size_t t = 0; t < N; ++t)
                inputs.returns(i, t) =
                    i == 1 ? 0.0 : 0.02 * std::sin(0.7 * double(i) + 1.3 * double(t) * double(t));
        }
        inputs.holdingPeriod = 10.0;
        inputs.confidenceLevel = 99.0;
        inputs.currency = "USD";
        return inputs;
    }

    /* Every figure of the book, each number with the digits that give back
       its double: two texts are equal only when all figures are the same bits.
    */
    std::string everyFigure(const Inputs& inputs, PositionRows rows = PositionRows::kept) {
        const Results results = compute(inputs);
        std::vector<StandardFigures> models;
        for (const Model model : {Model::parametric, Model::historical, Model::cornishFisher}) {
            StandardOptions options;
            options.rows = rows;
            options.model = model;
            options.mean = model != Model::historical;
            models.push_back(standardFigures(inputs, options));
        }
        StandardOptions options;
        options.rows = rows;
        options.covariance = Covariance::shrinkage;
        models.push_back(standardFigures(inputs, options));
        options = StandardOptions();
        options.rows = rows;
        options.ewmaLambda = 0.94;
        options.returns = Returns::arithmetic;
        models.push_back(standardFigures(inputs, options));
        JsonSources sources{inputs, results, models.front()};
        sources.run = RunInfo{"book", std::nullopt};
        sources.models = &models;
        std::string text = resultJson(sources);
        // and what the JSON leaves out, to the bit
        char bits[40];
        for (const std::vector<double>* values :
             {&results.moments.portfolioReturns, &results.moments.deviations}) {
            for (const double value : *values) {
                std::snprintf(bits, sizeof bits, " %a", value);
                text += bits;
            }
        }
        return text;
    }

}

TEST(ThreadPool, RunsEveryPartOnceForSeveralCallersAtOnceAndWithinParts) {
    ThreadPool pool(4);
    EXPECT_EQ(pool.threads(), 4u);
    constexpr std::size_t parts = 500, callers = 3;
    std::vector<std::atomic<int>> runs(callers * parts * 3);
    std::vector<std::thread> threads;
    for (std::size_t c = 0; c < callers; ++c)
        threads.emplace_back([&, c] {
            pool.run(parts, [&](std::size_t k) {
                ++runs[c * parts * 3 + k];
                // a part's own parts stay on its thread
                if (k % 100 == 0)
                    pool.run(2, [&](std::size_t j) { ++runs[c * parts * 3 + parts + k + j]; });
            });
        });
    for (std::thread& thread : threads)
        thread.join();
    for (std::size_t c = 0; c < callers; ++c)
        for (std::size_t k = 0; k < parts; ++k) {
            ASSERT_EQ(runs[c * parts * 3 + k], 1) << "caller " << c << ", part " << k;
            if (k % 100 == 0) {
                ASSERT_EQ(runs[c * parts * 3 + parts + k] + runs[c * parts * 3 + parts + k + 1], 2);
            }
        }
}

TEST(ThreadPool, RethrowsTheLowestFailingPartOnceAllHaveRun) {
    for (const std::size_t threads : {1, 3}) {
        ThreadPool pool(threads);
        std::atomic<int> ran{0};
        try {
            pool.run(100, [&](std::size_t k) {
                ++ran;
                if (k == 70 || k == 30)
                    throw std::runtime_error("part " + std::to_string(k));
            });
            ADD_FAILURE() << "no failure with " << threads << " threads";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "part 30");
        }
        EXPECT_EQ(ran, 100);
    }
}

TEST(ThreadPool, ThreadCountComesFromTheEnvironmentWhenNotSet) {
    const struct {
        const char* value;
        std::size_t threads; // 0: an error
    } cases[] = {{"3", 3},    {"1", 1},  {"0", 0},          {"-2", 0},
                 {"four", 0}, {"4 ", 0}, {"99999999999", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        ::setenv("QUORVEX_JOBS", c.value, 1);
        if (c.threads != 0) {
            EXPECT_EQ(threadCount(), c.threads);
        } else {
            try {
                threadCount();
                ADD_FAILURE() << "accepted";
            } catch (const QuantLib::Error& e) {
                EXPECT_NE(std::string(e.what()).find("QUORVEX_JOBS is \"" + std::string(c.value) +
                                                     "\": a whole number from 1 is needed"),
                          std::string::npos)
                    << e.what();
            }
        }
        // a count that is set wins
        Threads set(2);
        EXPECT_EQ(threadCount(), 2u);
    }
    ::unsetenv("QUORVEX_JOBS");
    EXPECT_GE(threadCount(), 1u);
}

TEST(ThreadPool, FiguresAreTheSameBitsForAnyThreadCount) {
    // odd sizes, blocks of positions and of observations both split
    const std::pair<std::size_t, std::size_t> sizes[] = {
        {3, 5}, {201, 1001}, {5003, 13}, {20011, 3}};
    for (const auto& [n, N] : sizes) {
        SCOPED_TRACE(std::to_string(n) + " x " + std::to_string(N));
        const Inputs inputs = book(n, N);
        std::string alone;
        {
            Threads one(1);
            alone = everyFigure(inputs);
        }
        for (const std::size_t threads : {2, 4, 7}) {
            Threads many(threads);
            EXPECT_EQ(everyFigure(inputs), alone) << threads << " threads";
            // rows computed as the JSON is written, on the writer's threads
            EXPECT_EQ(everyFigure(inputs, PositionRows::onDemand), alone)
                << threads << " threads, rows on demand";
        }
    }
}

TEST(ThreadPool, AScopeComputesOnItsOwnThreadsAndGivesBackThePoolsAfterwards) {
    // the threads that ran the parts of one runParts() call on this thread
    const auto threadsUsed = [] {
        std::mutex mutex;
        std::set<std::thread::id> used;
        runParts(32, [&](std::size_t) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::lock_guard<std::mutex> lock(mutex);
            used.insert(std::this_thread::get_id());
        });
        return used;
    };
    Threads process(1);
    EXPECT_EQ(threadsUsed().size(), 1u);
    {
        ThreadScope four(4);
        const std::set<std::thread::id> used = threadsUsed();
        EXPECT_GT(used.size(), 1u);
        EXPECT_LE(used.size(), 4u);
        {
            ThreadScope one(1);
            EXPECT_EQ(threadsUsed(), std::set<std::thread::id>{std::this_thread::get_id()});
        }
        EXPECT_GT(threadsUsed().size(), 1u);
        // another thread, with no scope of its own, keeps the process's count
        std::size_t elsewhere = 0;
        std::thread([&] { elsewhere = threadsUsed().size(); }).join();
        EXPECT_EQ(elsewhere, 1u);
    }
    EXPECT_EQ(threadsUsed().size(), 1u);
}
