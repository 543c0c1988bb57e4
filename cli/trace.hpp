// Where the readers' trace of a single run goes.

#ifndef quorvex_cli_trace_hpp
#define quorvex_cli_trace_hpp

#include <calculator/VaR.hpp>

#include <string>

namespace quorvex::cli {

    /*! The trace of one run: off unless asked for; `--trace` prints it on
        standard output as the calculator writes it, `--trace FILE` keeps it
        and writes it to FILE once the run is over.
    */
    class TraceTarget {
      public:
        //! no trace
        TraceTarget() = default;
        //! the trace on standard output when `file` is empty, else in `file`
        TraceTarget(bool wanted, std::string file);

        bool wanted() const { return wanted_; }
        const std::string& file() const { return file_; }

        //! what the calculator should print through; empty when the trace is off
        ConsoleWriter writer();
        /*! writes the kept trace to the file, replacing it whole; raises
            std::runtime_error naming the file when it cannot be written
        */
        void finish() const;

      private:
        bool wanted_ = false;
        std::string file_;
        std::string text_;
    };

}

#endif
