// The HTML report of a run and the index page of a batch's reports.

#ifndef quorvex_cli_report_hpp
#define quorvex_cli_report_hpp

#include <facade/VaR.hpp>
#include <calculator/inputs.hpp>
#include <calculator/standard.hpp>
#include <json/json.hpp>

#include <ctime>
#include <optional>
#include <string>

namespace quorvex::cli {

    //! A figure of the run, or the reason why there is none.
    template <class T> struct Available {
        const T* value = nullptr;
        std::string reason; //!< why value is null, in words for the page
    };

    //! What a report page shows: the figures of one finished run, none computed again.
    struct ReportSources {
        const CVaR&
            calculator; //!< the parameters, the portfolio's name, the result document's figures
        RunInfo run;    //!< the document and the result document
        std::time_t time = 0;                //!< when the run was made
        StandardOptions options;             //!< the model asked for
        Available<Inputs> inputs;            //!< the returns, for the heatmap and the histogram
        Available<StandardFigures> standard; //!< the figures under the model asked for
        //! none when no backtest was asked
        std::optional<Available<Backtest>> backtest;
    };

    /*! A self-contained HTML page of a finished run: its header, the
        standard figures and the result document's, the 25 largest
        contributions with the rest summed and the totals, their bar
        charts, the loss distribution with the VaR and ES marked, the
        correlations of the largest contributors and the backtest when one
        was asked. A figure that is missing is shown as "not available"
        with its reason. Takes O(n N) time and O(n + 25^2) memory beside
        its sources.
    */
    std::string htmlReport(const ReportSources& sources);

}

#endif
