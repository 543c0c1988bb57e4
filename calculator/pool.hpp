// A fixed set of threads for the parts of one computation that do not
// depend on each other: the returns of each position, the moments of each
// series, each position's figures.
//
// A run's figures are the same bits for any number of threads: the caller
// fixes the parts (forEachBlock() cuts [0, n) by the size of the work, never
// by the threads), every part writes outputs of its own, and whatever is
// summed across parts is summed afterwards by the caller, in the parts'
// order. Which thread runs a part, and when, changes nothing.

#ifndef quorvex_pool_hpp
#define quorvex_pool_hpp

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvex {

    /*! Worker threads that run the parts of the work handed to run().
        Any number of threads may call run() at once (a batch's books, a
        host's own threads): the parts of every call share the workers, and
        each caller works on its own parts too, so that a pool of T threads
        never has more than T - 1 workers beside its callers.
    */
    class ThreadPool {
      public:
        //! a pool of `threads` threads counting the caller's: threads - 1 workers (none for 0 or 1)
        explicit ThreadPool(std::size_t threads);
        ~ThreadPool();
        ThreadPool(const ThreadPool&) = delete;
        ThreadPool& operator=(const ThreadPool&) = delete;

        //! the threads that share the parts of one call: the workers and the caller
        std::size_t threads() const { return workers_.size() + 1; }

        /*! Calls part(k) once for each k in [0, parts) and returns when all
            have returned. When parts throw, the exception of the lowest k
            is rethrown once all are done. A part that calls run() itself
            runs that call's parts on its own thread.
        */
        void run(std::size_t parts, const std::function<void(std::size_t)>& part);

      private:
        struct Job;
        void work();
        static void perform(Job& job, std::size_t k);

        std::mutex mutex_;
        std::condition_variable wake_;
        std::condition_variable finished_;
        std::deque<Job*> jobs_; // calls with parts not yet taken, oldest first
        std::vector<std::thread> workers_;
        bool stopping_ = false;
    };

    //! \name The process's pool
    //@{
    /*! The threads a computation may use: the last setThreadCount(), else
        the environment variable QUORVEX_JOBS (a whole number from 1), else
        the machine's cores.
    */
    std::size_t threadCount();
    /*! Sets the thread count (0: back to QUORVEX_JOBS or the cores); the
        shared pool is made again at its next use, once no run() is under
        way in it.
    */
    void setThreadCount(std::size_t threads);
    /*! the value of QUORVEX_JOBS; 0 when it is not set; raises
        std::invalid_argument naming it when it is not a whole number from 1
    */
    std::size_t threadsFromEnvironment();

    /*! Runs part(k) for k in [0, parts) on the process's pool of
        threadCount() threads (see ThreadPool::run()), or on the pool of
        the calling thread's innermost ThreadScope.
    */
    void runParts(std::size_t parts, const std::function<void(std::size_t)>& part);
    /*! The most threads that the parts of a runParts() call made here run
        on at once: 1 within a part, else the innermost ThreadScope's or
        threadCount().
    */
    std::size_t partThreads();
    //@}

    /*! While it lives, the computations of the thread that made it run on
        a pool of `threads` threads of their own (counting that thread),
        whatever threadCount() says: a host's call that asks for its own
        thread count, beside other calls that use the process's pool.
        Scopes nest; the innermost one counts. A scope is used and
        destroyed on the thread that made it.
    */
    class ThreadScope {
      public:
        //! `threads` from 1; 1 computes on the calling thread alone
        explicit ThreadScope(std::size_t threads);
        ~ThreadScope();
        ThreadScope(const ThreadScope&) = delete;
        ThreadScope& operator=(const ThreadScope&) = delete;

      private:
        ThreadPool pool_;
        ThreadPool* outer_;
    };

    /*! Calls body(begin, end) for the blocks [0, grain), [grain, 2 grain),
        ... of [0, n), the last one shorter, on the process's pool. The
        blocks depend on n and grain only. Work of fewer than two blocks
        runs on the caller's thread.
    */
    template <class Body> void forEachBlock(std::size_t n, std::size_t grain, const Body& body) {
        if (grain == 0)
            grain = 1;
        const std::size_t blocks = (n + grain - 1) / grain;
        if (blocks < 2) {
            if (n > 0)
                body(std::size_t(0), n);
            return;
        }
        runParts(blocks, [&](std::size_t k) {
            const std::size_t begin = k * grain;
            body(begin, begin + grain < n ? begin + grain : n);
        });
    }

    /*! The grain that gives blocks of about `work` operations each when
        one item costs `cost` of them: at least one item.
    */
    inline std::size_t grainFor(std::size_t cost, std::size_t work = std::size_t(1) << 16) {
        return cost == 0 || cost >= work ? 1 : work / cost;
    }

    /*! The grain of blocks of observations whose sums run over `rows`
        rows each: grainFor(rows), but at least 8 observations, a cache
        line of doubles, so that each pass over the rows serves a line of
        every row and no two blocks write into one line of the sums.
    */
    inline std::size_t observationGrain(std::size_t rows) {
        const std::size_t grain = grainFor(rows);
        return grain < 8 ? 8 : grain;
    }

}

#endif
