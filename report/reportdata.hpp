// What the report derives from the run's values for its tables and charts,
// within O(n N) work and O(n + 25^2) memory: the order of the contributors,
// the correlations of the largest ones and the scenario losses.

#ifndef quorvex_cli_reportdata_hpp
#define quorvex_cli_reportdata_hpp

#include <calculator/inputs.hpp>
#include <calculator/standard.hpp>

#include <cstddef>
#include <optional>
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

}

#endif
