// What the report derives from the run's values for its tables and charts,
// within O(n N) work and O(n + 25^2) memory: the order of the contributors,
// the correlations of the largest ones and the scenario losses.

#ifndef quorvex_cli_reportdata_hpp
#define quorvex_cli_reportdata_hpp

#include <calculator/inputs.hpp>
#include <calculator/standard.hpp>

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace quorvex::cli::report {

    /*! The positions' indices with the first `top` in the order of their
        |component VaR|, largest first; equal ones keep the document order,
        and a component that is not a number comes last. The others follow
        in no particular order.
    */
    std::vector<std::size_t> byContribution(const std::vector<StandardPosition>& positions,
                                            std::size_t top);

    /*! The k x k correlations (row-major) of the returns of the given rows,
        from the sample covariance or, with a decay, the zero-mean EWMA one
        that weighs the newest return most. NaN where a series has no
        variance.
    */
    std::vector<double> correlations(const ReturnMatrix& returns,
                                     const std::vector<std::size_t>& rows,
                                     std::optional<double> lambda);

    /*! The loss of the portfolio over the holding period in each scenario:
        sqrt(T) times minus the sum of value times return, newest first.
    */
    std::vector<double> scenarioLosses(const Inputs& inputs);

    //! One of the worst days: the return, the portfolio's loss and who lost most.
    struct WorstDay {
        std::size_t observation = 0; //!< t, newest first, as in the returns
        double loss = 0.0;           //!< -sum_i v_i r_{i,t}, over one interval
        //! the positions with the largest losses -v_i r_{i,t} that day, largest first
        std::vector<std::pair<std::size_t, double>> losers;
    };

    /*! The `days` observations with the largest one-interval losses of the
        portfolio, largest first (equal losses in the rows' order), each with
        up to `losers` positions that lost most that day; a position that
        did not lose is not among them. O(n N) time, O(N) memory.
    */
    std::vector<WorstDay> worstDays(const Inputs& inputs, std::size_t days, std::size_t losers);

}

#endif
