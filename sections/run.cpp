// A document's run: read, then compute.

#include <sections/reading.hpp>

#include <cstddef>
#include <new>
#include <stdexcept>

#ifdef __GLIBC__
#include <malloc.h>
#endif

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

        /*! A large book's reading frees buffers of about its own size,
            which the allocator keeps unless told: given back, what the
            figures and the outputs take next stays within the reading's
            peak instead of adding to it.
        */
        void releaseFreedMemory(const Inputs& inputs) {
#ifdef __GLIBC__
            constexpr std::size_t large = std::size_t(1) << 20; // prices
            if (inputs.returns.positions() * inputs.returns.observations() >= large)
                malloc_trim(0);
#else
            (void)inputs;
#endif
        }

    }

    DocumentRun runDocument(const std::string& path, const ReadOptions& options) {
        try {
            QL_REQUIRE(!path.empty(), "no document path given");
            DocumentRun run;
            run.reading = readDocument(path, options);
            releaseFreedMemory(run.reading.inputs);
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
