// The report's charts as inline SVG: bars, the P&L distribution, the
// correlation heatmap and the backtest. Each chart has axis labels with
// units and a legend; the colours below are used for one thing each, so a
// screenshot shows which parts were drawn.

#ifndef quorvex_cli_reportcharts_hpp
#define quorvex_cli_reportcharts_hpp

#include <cstddef>
#include <string>
#include <vector>

namespace quorvex::cli::report {

    //! The colours of the charts and tables.
    namespace colour {
        constexpr const char* component = "#1f5fa8";
        constexpr const char* standalone = "#8fb3de";
        constexpr const char* incremental = "#e07b00";
        constexpr const char* distribution = "#9aa5b1";
        constexpr const char* tail = "#f2b8b0";
        constexpr const char* var = "#b0182a";
        constexpr const char* es = "#6a1b9a";
        constexpr const char* loss = "#4d4d4d";
        constexpr const char* exception = "#ff2fa0";
        constexpr const char* negative = "#053061"; //!< correlation -1
        constexpr const char* neutral = "#f7f7f7";  //!< correlation 0
        constexpr const char* positive = "#67001f"; //!< correlation +1
        constexpr const char* totals = "#fff1b8";   //!< the totals row's background
        constexpr const char* failed = "#f6c6cc";   //!< a failed document in the index
    }

    //! One series of a bar chart, a value per row.
    struct BarSeries {
        std::string name;
        const char* colour;
        std::vector<double> values;
    };

    /*! Horizontal bars, one group per label with a bar per series, on one
        scale; `axis` names the values and their unit.
    */
    std::string barChart(const std::string& id, const std::vector<std::string>& labels,
                         const std::vector<BarSeries>& series, const std::string& axis);

    //! A vertical line across a distribution at a loss, labelled.
    struct Marker {
        double loss;
        std::string label;
        const char* colour;
    };

    /*! The normal density of the loss over the holding period, centred at
        zero with standard deviation `sigma`, the tail beyond the first
        marker shaded. Precondition: sigma > 0 and finite.
    */
    std::string densityChart(double sigma, const std::vector<Marker>& markers,
                             const std::string& axis, const std::string& densityAxis);

    /*! A histogram of the scenario losses, the bins at and beyond the first
        marker shaded. Precondition: at least one finite loss.
    */
    std::string histogramChart(const std::vector<double>& losses,
                               const std::vector<Marker>& markers, const std::string& axis);

    /*! The k x k correlations (row-major, NaN where one of the pair has no
        variance) as coloured cells on a diverging scale, with a legend.
        Rows are labelled with the names, columns with their numbers.
    */
    std::string heatmap(const std::vector<std::string>& names, const std::vector<double>& matrix);

    /*! The losses of the tested intervals against the VaR each was compared
        with, oldest first, the exceptions (loss above the VaR) marked.
    */
    std::string backtestChart(const std::vector<double>& losses, const std::vector<double>& vars,
                              const std::string& axis);

}

#endif
