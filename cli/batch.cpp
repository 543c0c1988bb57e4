/*
 * Plans and runs many documents in one process. planBatch turns document names into jobs and
 * refuses the batch if two outputs, or an output and a document, are the same file. runBatch makes
 * the folders, then starts workers that draw job indices from one atomic counter and take each
 * document through runOne and runDocument, while the calling thread waits in the Reporter and
 * draws progress. A document's failure is kept as a list of reasons and does not stop the others.
 * The Reporter's mutex guards the counts and standard error; the index and the exit status wait
 * for the join.
 */
#include "batch.hpp"
#include "figures.hpp"
#include "warnings.hpp"
#include <files/files.hpp>

#include <report/reportbatch.hpp>

#include <calculator/pool.hpp>
#include <sections/reading.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#define STDERR_FILENO 2
#else
#include <unistd.h>
#endif

namespace quorvex::cli {

    namespace fs = std::filesystem;

    namespace {

        //! Standard error, shared by the workers' messages and the progress line.
        class Reporter {
          public:
            Reporter(std::size_t total, bool terminal) : total_(total), terminal_(terminal) {}

            void failed(const std::string& document, const std::vector<std::string>& reasons) {
                std::lock_guard<std::mutex> lock(mutex_);
                // done_ goes up before the reasons are printed, but under the same lock, so
                // waitForAll cannot see the last document counted until they are out. The progress
                // line has no newline, hence it is erased first and drawn again after.
                ++done_;
                ++failed_;
                clearLine();
                for (const std::string& reason : reasons)
                    std::fprintf(stderr, "quorvex-var: %s: %s\n", document.c_str(), reason.c_str());
                drawLine();
                changed_.notify_all();
            }

            //! one input warning, counted against the batch's twenty
            void warned(const InputWarning& warning) {
                std::lock_guard<std::mutex> lock(mutex_);
                clearLine();
                warnings_(warning);
                drawLine();
            }

            //! how many warnings were not shown, if any
            void finishWarnings() {
                std::lock_guard<std::mutex> lock(mutex_);
                printer_.finish();
            }

            // A job must end in one call of succeeded or failed: waitForAll returns when done_
            // reaches total_, so a missed call would keep it waiting forever.
            void succeeded() {
                std::lock_guard<std::mutex> lock(mutex_);
                ++done_;
                changed_.notify_all();
            }

            //! waits for the batch to end, keeping the progress line up to date
            void waitForAll() {
                using clock = std::chrono::steady_clock;
                const auto start = clock::now();
                std::unique_lock<std::mutex> lock(mutex_);
                while (done_ < total_) {
                    // The timeout wakes the loop even when no document ends, so that the
                    // half-second test below still gets made. A spurious wake-up does no harm, as
                    // done_ is tested again.
                    changed_.wait_for(lock, std::chrono::milliseconds(100));
                    // only a batch that takes a while is worth a progress line
                    if (terminal_ && !shown_ &&
                        clock::now() - start >= std::chrono::milliseconds(500))
                        shown_ = true;
                    drawLine();
                }
                if (shown_) {
                    drawLine();
                    std::fputc('\n', stderr);
                    std::fflush(stderr);
                }
            }

            // Takes no lock, so it must wait until the workers are joined, as in runBatch.
            std::size_t failures() const { return failed_; }

          private:
            // shown_ stays false when standard error is no terminal, so the escape codes do not
            // reach a redirected log.
            void clearLine() {
                if (shown_)
                    std::fputs("\r\033[K", stderr);
            }
            void drawLine() {
                if (!shown_)
                    return;
                std::fprintf(stderr, "\r\033[Kquorvex-var: %zu of %zu documents done, %zu failed",
                             done_, total_, failed_);
                std::fflush(stderr);
            }

            std::mutex mutex_;
            std::condition_variable changed_;
            const std::size_t total_;
            const bool terminal_;
            std::size_t done_ = 0;
            std::size_t failed_ = 0;
            bool shown_ = false;
            // Must stay above warnings_, which is initialised from it: members are built in the
            // order they are declared.
            WarningPrinter printer_;
            WarningWriter warnings_ = printer_.writer();
        };

        //! What every document of a batch shares: how the batch runs, and where it reports.
        struct BatchContext {
            const BatchRun& run;
            Reporter& reporter;
        };

        // The run of one document, job `index` of the batch: its trace streams
        // to a temporary file, and its files are renamed into place together
        // once all are whole.
        std::vector<std::string> runDocument(const BatchJob& job, std::size_t index,
                                             const BatchContext& batch) {
            const StandardOptions& standard = batch.run.standard;
            BatchReports* const reports = batch.run.reports;
            const BatchWarnings warnings = batch.run.warnings;
            Reporter& reporter = batch.reporter;
            const InputDocument document(job.document);
            sections::ReadOptions read;
            // messages and warnings name the document as it was given
            read.name = document.name();
            // When quiet, read.warnings stays unset. The lambda holds strict by copy because that
            // local ends with this block, and the reporter by reference because it outlives the
            // workers.
            if (warnings != BatchWarnings::quiet) {
                const WarningWriter strict =
                    warnings == BatchWarnings::strict ? strictWarnings() : WarningWriter();
                read.warnings = [&reporter, strict](const InputWarning& warning) {
                    if (strict)
                        strict(warning);
                    else
                        reporter.warned(warning);
                };
            }
            // Declared before the sink so that it is destroyed after it: the sink writes to this
            // file's descriptor.
            std::unique_ptr<StagedFile> traceFile;
            std::unique_ptr<TraceSink> sink;
            if (!job.trace.empty()) {
                traceFile = std::make_unique<StagedFile>(job.trace);
                sink = std::make_unique<TraceSink>(traceFile->descriptor(), false);
                read.console = sink->writer();
            }

            std::vector<std::string> reasons;
            OutputSet outputs;
            // the standard figures are computed once, for the JSON and the page alike
            std::optional<ReportFigures> figures;
            std::optional<sections::DocumentRun> computed;
            try {
                computed = sections::runDocument(document.path(), read);
            } catch (const std::exception& e) {
                reasons.push_back(e.what());
            } catch (...) {
                reasons.push_back("unexpected failure");
            }
            if (computed) {
                try {
                    const Inputs& inputs = computed->reading.inputs;
                    // every option checked and every file made before any is staged
                    checkStandardOptions(inputs, standard);
                    warnOfCurrencies(inputs, standard, document.name(), read.warnings);
                    std::string page;
                    // With neither JSON nor reports, figures stays empty; the places that
                    // dereference it are under one of these two conditions.
                    if (!job.json.empty() || reports) {
                        figures = reportFigures(inputs, standard, reports != nullptr);
                        requireFigures(*figures, standard);
                    }
                    if (reports)
                        page = reports->render(index, {inputs, &computed->results, *figures},
                                               computed->reading.portfolioName);
                    outputs.protect(document.path());
                    outputs.add(job.result, [&](const TextWriter& write) {
                        writeResultDocument(write, computed->results);
                    });
                    if (!job.json.empty())
                        outputs.add(job.json, [&](const TextWriter& write) {
                            JsonSources sources = jsonSources(*computed, *figures);
                            sources.run = RunInfo{job.document, job.result};
                            writeResultJson(write, sources);
                        });
                    if (reports)
                        outputs.add(reports->page(index), std::move(page));
                } catch (const std::exception& e) {
                    reasons.push_back(e.what());
                    // none of the document's files is written when one of them could not be
                    outputs = OutputSet();
                }
            }
            // The trace is added after a failure has emptied outputs, so the commit then has the
            // trace alone. If the sink cannot finish, the throw leaves before the commit is
            // reached.
            if (sink) {
                // a failed run keeps its trace, which says how far it got
                if (const int error = sink->finish())
                    throw traceFile->failure(error);
                outputs.add(std::move(traceFile));
            }
            // Reached for failed documents too. Past it, an empty list of reasons proves that
            // computed holds a value, since each catch above adds a reason; with reports set,
            // figures holds one as well.
            outputs.commit();
            if (reports && reasons.empty())
                reports->computed(index,
                                  {computed->reading.inputs, &computed->results, *figures},
                                  computed->reading.portfolioName);
            return reasons;
        }

        // Turns an exception from runDocument into a reason, so the document still counts as done.
        // The index ties its page and its status together, whatever order the workers finish in.
        void runOne(const BatchJob& job, std::size_t index, const BatchContext& batch) {
            std::vector<std::string> reasons;
            try {
                reasons = runDocument(job, index, batch);
            } catch (const std::exception& e) {
                reasons.push_back(e.what());
            }
            if (batch.run.reports && !reasons.empty())
                batch.run.reports->failed(index, reasons);
            if (reasons.empty())
                batch.reporter.succeeded();
            else
                batch.reporter.failed(shown(job.document), reasons);
        }

        bool makeFolder(const std::string& folder) {
            const std::optional<std::string> problem = createFolder(folder);
            if (problem)
                std::fprintf(stderr, "quorvex-var: %s\n", problem->c_str());
            return !problem;
        }

    }

    BatchPlan planBatch(const std::vector<std::string>& documents, const BatchFolders& folders) {
        BatchPlan plan;
        // A refused plan keeps no jobs, so a caller cannot run the part that was planned before
        // the clash.
        const auto refuse = [&plan](std::string reason) {
            plan.jobs.clear();
            plan.error = UsageError{std::move(reason)};
            return plan;
        };
        std::map<FileIdentity, std::string> writers; // output -> document
        std::map<FileIdentity, std::string> inputs;  // document -> its name
        // The documents are all gathered before any output is checked, so an output is tested
        // against later documents too. With the output folder out, a.xml and out/a.txt are
        // refused: the first would overwrite the second.
        for (const std::string& document : documents) {
            if (document == "-")
                return refuse("standard input cannot be a document of a batch");
            const FileIdentity id = inputIdentity(document);
            // An existing document that is no regular file, such as a pipe, is not recorded as
            // something to overwrite. A document listed twice keeps its first entry here and is
            // refused below, as both would write one result.
            if (id.regular || !id.exists)
                inputs.emplace(id, document);
        }

        // An empty folder means no such output. Joined as it is, it would name a file in the
        // current directory instead.
        const auto inFolder = [](const std::string& folder, const std::string& file) {
            return folder.empty() ? std::string() : (fs::path(folder) / file).string();
        };
        for (const std::string& document : documents) {
            // The stem drops the folder and the last extension: in/book.v2.xml gives book.v2 and
            // the result book.v2.txt.
            const std::string name = fs::path(document).stem().string();
            if (name.empty() || name == "." || name == "..")
                return refuse("cannot name a result after the document '" + shown(document) + "'");
            BatchJob job{document, (fs::path(folders.output) / (name + ".txt")).string(),
                         inFolder(folders.trace, name + ".trace"),
                         inFolder(folders.json, name + ".json")};
            for (const std::string* output : {&job.result, &job.trace, &job.json}) {
                if (output->empty())
                    continue;
                const FileIdentity id = outputIdentity(*output);
                // One map holds results, traces and JSON files together. With a/x.xml and b/x.xml,
                // the second x.txt finds the first in the map and the batch is refused.
                const auto [other, fresh] = writers.emplace(id, document);
                if (!fresh)
                    return refuse("documents " + shown(other->second) + " and " + shown(document) +
                                  " would both write " + shown(*output));
                const auto input = inputs.find(id);
                if (input != inputs.end())
                    return refuse("the outputs of " + shown(document) +
                                  " would overwrite the document " + shown(input->second));
            }
            plan.jobs.push_back(std::move(job));
        }
        return plan;
    }

    namespace {

        // As many workers as can start, up to the count; false when not even one can.
        template <class Work>
        bool startWorkers(std::vector<std::thread>& workers, std::size_t count, const Work& work) {
            workers.reserve(count);
            std::string reason;
            // Fewer workers than asked for is no error: jobs are not tied to a worker, so those
            // that did start take them all.
            for (std::size_t k = 0; k < count; ++k) {
                try {
                    workers.emplace_back(work);
                } catch (const std::system_error& e) {
                    reason = e.what();
                    break;
                }
            }
            if (!workers.empty())
                return true;
            std::fprintf(stderr, "quorvex-var: cannot start a thread for the batch: %s\n",
                         reason.c_str());
            return false;
        }

    }

    int runBatch(const std::vector<BatchJob>& jobs, const BatchRun& run) {
        BatchReports* const reports = run.reports;
        if (jobs.empty())
            return 0;
        // planBatch puts each kind of output in one folder, so the first job stands for all.
        if (!makeFolder(fs::path(jobs.front().result).parent_path().string()))
            return 1;
        for (const std::string& folder : {jobs.front().trace, jobs.front().json})
            if (!folder.empty() && !makeFolder(fs::path(folder).parent_path().string()))
                return 1;

        Reporter reporter(jobs.size(), isatty(STDERR_FILENO) != 0);
        const BatchContext batch{run, reporter};
        std::atomic<std::size_t> next{0};
        const auto work = [&] {
            // Each increment hands out an index once, so no job is taken twice. With 3 jobs and 2
            // workers, 0, 1 and 2 are run, then 3 and 4 each end a worker's loop.
            for (std::size_t i = next++; i < jobs.size(); i = next++) {
                // An exception that left a thread's function would end the whole program, and an
                // uncounted job would keep waitForAll waiting.
                try {
                    runOne(jobs[i], i, batch);
                } catch (const std::exception& e) {
                    if (reports)
                        reports->failed(i, {e.what()});
                    reporter.failed(jobs[i].document, {e.what()});
                }
            }
        };
        // 8 threads and 3 documents give 3 workers and a thread count of 8 + 1 - 3 = 6; 2 threads
        // and 5 documents give 2 workers and a count of 1. With 0 threads there is still one
        // worker, and the subtraction gives 0, raised to 1.
        const std::size_t count =
            std::max<std::size_t>(1, std::min<std::size_t>(run.threads, jobs.size()));
        // the documents' computations share what the workers leave of the threads
        setThreadCount(std::max<std::size_t>(1, run.threads + 1 - count));
        std::vector<std::thread> workers;
        if (!startWorkers(workers, count, work))
            return 1;
        reporter.waitForAll();
        // The jobs are all counted by now, but threads may still be leaving work. Joining them
        // makes the unlocked read of the failures valid and must come before next and reporter go
        // out of scope.
        for (std::thread& worker : workers)
            worker.join();
        reporter.finishWarnings();

        // The index is written even when documents have failed; a text returned is the reason it
        // could not be.
        if (const std::optional<std::string> index =
                reports ? reports->writeIndex() : std::nullopt) {
            std::fprintf(stderr, "quorvex-var: %s\n", index->c_str());
            return 1;
        }
        if (reporter.failures() > 0) {
            std::fprintf(stderr, "quorvex-var: %zu of %zu documents failed\n", reporter.failures(),
                         jobs.size());
            return 1;
        }
        return 0;
    }

}
