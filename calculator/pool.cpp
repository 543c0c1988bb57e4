// The worker threads of a computation.

#include <calculator/pool.hpp>

#include <ql/errors.hpp>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <system_error>

namespace quorvex {

    namespace {
        // set while the thread runs a part, so that a nested run() stays on it
        thread_local bool runningPart = false;
        // the pool of the thread's innermost ThreadScope; null for the process's
        thread_local ThreadPool* scopePool = nullptr;
    }

    //! one call of run(): its parts, the next one to hand out, how many are done
    struct ThreadPool::Job {
        // Points at the caller's function object, which run() takes by reference; that holds
        // because run() does not return before every part is done.
        const std::function<void(std::size_t)>* part;
        std::size_t parts;
        // The pool's mutex_ guards next and done. The error fields have the job's own mutex, so
        // that recording a failure does not hold up the handing out of parts.
        std::size_t next = 0;
        std::size_t done = 0;
        std::exception_ptr error;
        std::size_t failedPart = 0;
        std::mutex* mutex;
    };

    ThreadPool::ThreadPool(std::size_t threads) {
        // Counts from 1 because the caller is one of the threads: 4 gives three workers, and 0 or
        // 1 gives none.
        for (std::size_t k = 1; k < threads; ++k) {
            try {
                workers_.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                // as many workers as the system gives; the callers always work
                break;
            }
        }
    }

    ThreadPool::~ThreadPool() {
        {
            // Set under the lock, so that a worker between its test of the condition and its sleep
            // cannot miss the wake-up and leave join() waiting.
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (std::thread& worker : workers_)
            worker.join();
    }

    void ThreadPool::perform(Job& job, std::size_t k) {
        // The earlier mark is put back at the end: after a nested part the thread is still inside
        // the outer one.
        const bool nested = runningPart;
        runningPart = true;
        try {
            (*job.part)(k);
        } catch (...) {
            std::lock_guard<std::mutex> lock(*job.mutex);
            // Parts fail in any order, so the lowest index is kept: if part 5 fails first and part
            // 2 later, 2 replaces 5, and a later failure of 3 changes nothing.
            if (!job.error || k < job.failedPart) {
                job.error = std::current_exception();
                job.failedPart = k;
            }
        }
        runningPart = nested;
    }

    void ThreadPool::run(std::size_t parts, const std::function<void(std::size_t)>& part) {
        std::mutex own;
        Job job{&part, parts, 0, 0, nullptr, 0, &own};
        // Inline parts go through perform() too, so a failure does not stop the later parts here
        // either.
        if (workers_.empty() || parts < 2 || runningPart) {
            for (std::size_t k = 0; k < parts; ++k)
                perform(job, k);
        } else {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // The queue holds a pointer to a job on this stack, so run() must not leave before
                // the job is out of the queue and its last part is counted.
                jobs_.push_back(&job);
            }
            wake_.notify_all();
            std::unique_lock<std::mutex> lock(mutex_);
            while (job.next < parts) {
                const std::size_t k = job.next++;
                // Whoever takes the last part removes the job, so a queued job has a part to give.
                // Other callers' jobs may stand before this one, hence the search.
                if (job.next == parts)
                    jobs_.erase(std::find(jobs_.begin(), jobs_.end(), &job));
                lock.unlock();
                perform(job, k);
                lock.lock();
                ++job.done;
            }
            finished_.wait(lock, [&job] { return job.done == job.parts; });
        }
        if (job.error)
            std::rethrow_exception(job.error);
    }

    void ThreadPool::work() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            // Stopping alone does not end a worker: parts still queued are handed out first.
            if (jobs_.empty())
                return;
            Job& job = *jobs_.front();
            const std::size_t k = job.next++;
            if (job.next == job.parts)
                jobs_.pop_front();
            lock.unlock();
            perform(job, k);
            lock.lock();
            // Once the count is full and the lock released, the caller may destroy the job, so
            // nothing may touch it after this. All waiting callers share finished_, and each tests
            // its own job.
            if (++job.done == job.parts)
                finished_.notify_all();
        }
    }

    namespace {

        struct SharedPool {
            std::mutex mutex;
            std::size_t requested = 0; // 0: the environment's or the cores
            std::shared_ptr<ThreadPool> pool;
            // Compared with the requested count, not with pool->threads(), which is smaller when
            // the system refused workers and would make a new pool on each call.
            std::size_t size = 0; // the threads the pool was made for
        };

        // never destroyed: a library unloaded at exit must not wait for threads
        SharedPool& shared() {
            static SharedPool* pool = new SharedPool;
            return *pool;
        }

        std::size_t cores() {
            // The library may report 0 when it cannot tell the number of cores.
            return std::max(1u, std::thread::hardware_concurrency());
        }

    }

    std::size_t threadsFromEnvironment() {
        const char* text = std::getenv("QUORVEX_JOBS");
        if (text == nullptr || *text == '\0')
            return 0;
        std::size_t value = 0;
        const std::string given(text);
        // At most nine digits, so that an accepted value cannot overflow; for longer texts the sum
        // may wrap, but they are refused below.
        bool whole = given.size() <= 9;
        for (const char c : given) {
            whole = whole && c >= '0' && c <= '9';
            value = 10 * value + static_cast<std::size_t>(c - '0');
        }
        QL_REQUIRE(whole && value >= 1,
                   "QUORVEX_JOBS is \"" << given << "\": a whole number from 1 is needed");
        return value;
    }

    std::size_t threadCount() {
        std::size_t requested;
        {
            std::lock_guard<std::mutex> lock(shared().mutex);
            requested = shared().requested;
        }
        if (requested != 0)
            return requested;
        const std::size_t environment = threadsFromEnvironment();
        return environment != 0 ? environment : cores();
    }

    void setThreadCount(std::size_t threads) {
        std::lock_guard<std::mutex> lock(shared().mutex);
        shared().requested = threads;
    }

    void runParts(std::size_t parts, const std::function<void(std::size_t)>& part) {
        if (parts < 2 || runningPart) {
            ThreadPool(1).run(parts, part);
            return;
        }
        if (scopePool != nullptr) {
            scopePool->run(parts, part);
            return;
        }
        // Asked before the lock below is taken, since threadCount() locks the same mutex.
        const std::size_t threads = threadCount();
        std::shared_ptr<ThreadPool> pool;
        {
            std::lock_guard<std::mutex> lock(shared().mutex);
            SharedPool& s = shared();
            // a pool that runs parts now is let go once its callers are done with it
            if (!s.pool || s.size != threads) {
                s.pool = std::make_shared<ThreadPool>(threads);
                s.size = threads;
            }
            // The copy keeps this pool alive through the run, even if another thread replaces it
            // meanwhile; the lock is not held while parts run.
            pool = s.pool;
        }
        pool->run(parts, part);
    }

    std::size_t partThreads() {
        if (runningPart)
            return 1;
        return scopePool != nullptr ? scopePool->threads() : threadCount();
    }

    ThreadScope::ThreadScope(std::size_t threads) : pool_(threads), outer_(scopePool) {
        scopePool = &pool_;
    }

    ThreadScope::~ThreadScope() {
        // Runs before pool_ is destroyed, so scopePool does not point to a pool that is gone.
        scopePool = outer_;
    }

}
