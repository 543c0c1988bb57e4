// How the tool shows the warnings of a run's input.

#ifndef quorvex_cli_warnings_hpp
#define quorvex_cli_warnings_hpp

#include <calculator/standard.hpp>
#include <sections/reading.hpp>

#include <cstddef>
#include <cstdio>
#include <string>

namespace quorvex::cli {

    /*! Prints input warnings on a stream, one line each: the first
        `shown` of them, then at finish() a count of the rest.
    */
    class WarningPrinter {
      public:
        explicit WarningPrinter(std::FILE* out = stderr, std::size_t shown = 20)
        : out_(out), shown_(shown) {}

        //! the writer to give the calculator; it lives as long as the printer
        WarningWriter writer();
        //! prints how many warnings were not shown, if any
        void finish() const;
        std::size_t count() const { return count_; }

      private:
        std::FILE* out_;
        std::size_t shown_;
        std::size_t count_ = 0;
    };

    //! a writer that makes the first warning the error that ends the run
    WarningWriter strictWarnings();

    /*! Gives `out` the one warning of a finished run whose positions are
        in more than one currency while the options convert none of them,
        naming the document `file` and the first foreign position's row.
    */
    void warnOfCurrencies(const Inputs& inputs, const StandardOptions& options,
                          const std::string& file, const WarningWriter& out);

}

#endif
