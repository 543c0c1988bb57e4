// The covariance of the node moves: estimated from a history of node rates,
// or given, and checked.

#ifndef quorvex_riskframework_ratescovariance_hpp
#define quorvex_riskframework_ratescovariance_hpp

#include <riskframework/ratesmarket.hpp>

#include <ql/math/matrix.hpp>
#include <ql/time/date.hpp>

#include <optional>
#include <string>
#include <vector>

namespace quorvex::rates {

    //! Zero rates of each node on a run of dates, oldest first.
    struct NodeHistory {
        std::string name;                       //!< the file, for messages
        std::vector<Tenor> columns;             //!< one per node column of the file
        std::vector<QuantLib::Date> dates;      //!< strictly increasing
        std::vector<std::string> rows;          //!< each date's row, for messages
        std::vector<std::vector<double>> rates; //!< rates[row][column], decimals
    };

    //! A covariance given as a table over node tenors.
    struct GivenCovariance {
        std::string name; //!< the file, for messages
        std::vector<Tenor> tenors;
        QuantLib::Matrix values; //!< values[i][j] between tenors i and j
    };

    //! How the covariance of the node moves came about.
    struct NodeCovariance {
        std::string method;              //!< "sample", "ewma" or "given"
        std::optional<double> lambda;    //!< the EWMA decay
        QuantLib::Size observations = 0; //!< moves in the history; 0 when given
        QuantLib::Matrix perInterval;    //!< in node order, one observation interval
    };

    /*! The covariance of x_k = -t_k dr_k, the moves of ln DF at the nodes
        (t_k the node's time on the reference date, dr_k the change of its
        zero rate from one row of the history to the next). With no
        \p lambda it is the sample covariance over N - 1 moves about their
        means; with one it is the EWMA covariance about zero, the newest
        move weighted (1 - lambda) / (1 - lambda^N) and each older one lambda
        times the next.  Fails naming the file for a node without a column,
        too few rows, and a decay outside (0, 1).
    */
    NodeCovariance historyCovariance(const NodeHistory& history, const NodeSet& nodes,
                                     std::optional<double> lambda);

    /*! The given table in node order, checked: every node has a row and a
        column, the values are finite, the matrix is symmetric and positive
        semi-definite. Failures name the node or the node pair.
    */
    NodeCovariance givenCovariance(const GivenCovariance& given, const NodeSet& nodes);

    /*! Fails unless \p covariance (in node order) is symmetric and positive
        semi-definite, naming the node pair; \p name says whose matrix it is.
    */
    void checkCovariance(const QuantLib::Matrix& covariance, const NodeSet& nodes,
                         const std::string& name);

}

#endif
