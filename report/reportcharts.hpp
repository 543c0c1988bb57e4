// The report's charts as inline SVG: bars, the P&L distribution, the
// correlation heatmap and the backtest. Each chart has axis labels with
// units and a legend; the colours below are used for one thing each, so a
// screenshot shows which parts were drawn. No label is placed outside its
// chart, and an axis has at least 4 ticks wherever its range allows.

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
        constexpr const char* distribution = "#9aa5b1"; //!< the histogram's bars
        constexpr const char* tail = "#f2b8b0";         //!< bars beyond the chosen model's VaR
        constexpr const char* normal = "#2b8cbe";       //!< the fitted normal density
        constexpr const char* loss = "#4d4d4d";
        constexpr const char* exception = "#ff2fa0";
        constexpr const char* negative = "#053061"; //!< correlation -1
        constexpr const char* neutral = "#f7f7f7";  //!< correlation 0
        constexpr const char* positive = "#67001f"; //!< correlation +1
        constexpr const char* totals = "#fff1b8";   //!< the totals row's background
        constexpr const char* failed = "#f6c6cc";   //!< a failed document in the index
        //! \name One per model: its VaR and ES lines and its row in the comparison
        //@{
        constexpr const char* parametric = "#b0182a";
        constexpr const char* ewma = "#2e7d32";
        constexpr const char* historical = "#6a1b9a";
        constexpr const char* cornishFisher = "#00838f";
        //@}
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

    //! A vertical line across a distribution at a loss.
    struct Marker {
        double loss;
        std::string label; //!< its name in the legend
        const char* colour;
        bool dashed = false; //!< an ES line; a VaR line is solid
        bool bold = false;   //!< the chosen model's
    };

    /*! The histogram of the scenario losses, the bins beyond the first
        marker shaded, with the normal density of zero mean and standard
        deviation `sigma` scaled to the counts over it (none unless sigma
        is positive and finite), and the markers as lines named in the
        legend. Precondition: at least one finite loss.
    */
    std::string distributionChart(const std::vector<double>& losses, double sigma,
                                  const std::vector<Marker>& markers, const std::string& axis);

    /*! The k x k correlations (row-major, NaN where one of the pair has no
        variance) as coloured cells on a diverging scale, each with its
        value, and a legend. Rows are labelled with the names, columns with
        their numbers.
    */
    std::string heatmap(const std::vector<std::string>& names, const std::vector<double>& matrix);

    /*! The points of a series of n values that a line over `columns`
        pixel columns needs: every index when n <= 2 columns, else in each
        column the indices of its smallest and its largest value, in order.
        NaN values are skipped.
    */
    std::vector<std::size_t> thinned(const std::vector<double>& values, std::size_t columns);

    /*! The losses of the tested intervals against the VaR each was
        compared with, oldest first, every exception (loss above the VaR)
        marked. The x axis shows the dates of the tests where `dates` has
        one per test, else their numbers. However many tests there are, each
        line has at most 2 points per pixel column.
    */
    std::string backtestChart(const std::vector<double>& losses, const std::vector<double>& vars,
                              const std::vector<std::string>& dates, const std::string& axis,
                              const char* varColour);

}

#endif
