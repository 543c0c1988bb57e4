// The HTML report of a run and the index page of a batch's reports.

#ifndef quorvex_cli_report_hpp
#define quorvex_cli_report_hpp

#include <calculator/inputs.hpp>
#include <calculator/results.hpp>
#include <calculator/standard.hpp>

#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvex::cli {

    //! A figure of the run, or the reason why there is none.
    template <class T> struct Available {
        const T* value = nullptr;
        std::string reason; //!< why value is null, in words for the page
    };

    //! One model of the comparison beside the one asked for, with its figures or why it has none.
    struct ModelFigures {
        StandardOptions options; //!< the model, and the EWMA decay for the EWMA row
        std::optional<StandardFigures> figures;
        std::string reason; //!< why figures is empty
        //! under the same window as the run's backtest; none when no backtest was asked
        std::optional<Backtest> backtest;
        std::string backtestReason;
    };

    //! What the run read, for the page's header.
    struct RunFiles {
        std::string name; //!< the book's name: the portfolio's own or the one given; may be empty
        //! the input files as given, each with what it holds ("Document", "Prices", ...)
        std::vector<std::pair<std::string, std::string>> inputs;
        std::optional<std::string> resultDocument; //!< none when no document was written
    };

    //! What a report page shows: the values of one finished run, none computed again.
    struct ReportSources {
        const Inputs& inputs; //!< the positions, their returns and the run's parameters
        RunFiles files;
        std::time_t time = 0;     //!< when the page was made
        StandardOptions options;  //!< the model asked for
        Available<Results> results;          //!< the result document's figures
        Available<StandardFigures> standard; //!< the figures under the model asked for
        //! none when no backtest was asked
        std::optional<Available<Backtest>> backtest;
        //! the other models of the comparison; empty for none
        std::vector<ModelFigures> compared;
    };

    /*! A self-contained HTML page of a finished run: its header (name,
        dates, model, files, version), the standard figures, the models
        side by side over the P&L distribution, the worst days, the 25
        largest contributions with the rest summed and the totals, their bar
        charts, the correlations of the largest contributors, the backtest
        when one was asked and, last and folded, the result document's
        figures. A figure that is missing is shown as "not available" with
        its reason. Takes O(n N) time and O(n + N + 25^2) memory beside its
        sources; its size is bounded whatever N.
    */
    std::string htmlReport(const ReportSources& sources);

    //! the program's version as the page names it
    std::string reportVersion();

}

#endif
