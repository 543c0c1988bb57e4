// A document's run: read, then compute.

#include <sections/reading.hpp>

#include <new>
#include <stdexcept>

namespace quorvex::sections {

    namespace {

        //! hands the text to the console; a console that fails ends the run with its reason
        void print(const ConsoleWriter& console, std::string_view text) {
            if (!console)
                return;
            try {
                console(text);
            } catch (const std::bad_alloc&) {
                throw;
            } catch (const std::exception& e) {
                throw std::runtime_error(std::string("cannot write the trace: ") + e.what());
            } catch (...) {
                throw std::runtime_error("cannot write the trace");
            }
        }

        //! the line a failed run ends its console output with
        void failed(const ConsoleWriter& console) {
            try {
                print(console, "unknown error\n");
            } catch (...) {
                // a console that fails has given its reason already
            }
        }

    }

    DocumentRun runDocument(const std::string& path, const ReadOptions& options) {
        try {
            QL_REQUIRE(!path.empty(), "no document path given");
            DocumentRun run;
            run.reading = readDocument(path, options);
            run.results = compute(run.reading.inputs);
            // a figure that is not a number fails the run, naming its cause
            requireFinite(run.reading, run.results);
            for (std::size_t k = 0; k < run.results.unroundedZeros; ++k)
                print(options.console, "unknown error\n");
            return run;
        } catch (const std::bad_alloc&) {
            failed(options.console);
            throw std::runtime_error("out of memory while computing " +
                                     (options.name.empty() ? path : options.name));
        } catch (...) {
            failed(options.console);
            throw;
        }
    }

}
