/*
 * Builds the covariance of the node moves, from past node rates or from a supplied table, and puts
 * it in the order of the NodeSet. Both routes first match tenors to nodes through entriesOfNodes,
 * so the order of the input does not matter and tenors that match no node are ignored.
 * historyCovariance turns rates into moves, weights and centres them and sums their products,
 * which makes the matrix symmetric by construction. givenCovariance only reorders its table, so it
 * passes the result through checkCovariance before returning it.
 */
#include <riskframework/ratescovariance.hpp>

#include <ql/errors.hpp>
#include <ql/math/matrixutilities/symmetricschurdecomposition.hpp>

#include <algorithm>
#include <cmath>
#include <sstream>

namespace quorvex::rates {

    using namespace QuantLib;

    namespace {

        std::string listed(const std::vector<Tenor>& tenors) {
            std::string text;
            for (const Tenor& t : tenors)
                text += (text.empty() ? "" : ", ") + t.text;
            return text;
        }

        /*! For each node, the position of the entry that stands for it in
            \p tenors; fails naming a node without one, and two entries for
            the same node. \p what is "column" or "row and column".
        */
        std::vector<Size> entriesOfNodes(const std::vector<Tenor>& tenors, const NodeSet& nodes,
                                         const std::string& name, const std::string& what) {
            // tenors.size(), one past the last valid position, marks a node that has no entry yet.
            std::vector<Size> entry(nodes.size(), tenors.size());
            for (Size c = 0; c < tenors.size(); ++c) {
                // find compares dates, not texts, so a column 12M stands for a node 1Y when both
                // fall on the same date.
                const Size k = nodes.find(tenors[c].period);
                if (k == nodes.size())
                    continue;
                QL_REQUIRE(entry[k] == tenors.size(),
                           name << ": " << tenors[entry[k]].text << " and " << tenors[c].text
                                << " both stand for node " << nodes.tenor(k).text);
                entry[k] = c;
            }
            // Once this loop has passed, every element is a valid position, and the callers index
            // with it unchecked.
            for (Size k = 0; k < nodes.size(); ++k)
                QL_REQUIRE(entry[k] != tenors.size(),
                           name << ": no " << what << " for node " << nodes.tenor(k).text
                                << " (it has " << (tenors.empty() ? "none" : listed(tenors))
                                << ")");
            return entry;
        }

    }

    // Relies on history.rows and history.rates having one element per date, and each row of rates
    // one value per column; only the number and order of the dates are checked here.
    NodeCovariance historyCovariance(const NodeHistory& history, const NodeSet& nodes,
                                     std::optional<double> lambda) {
        const std::string& name = history.name;
        if (lambda)
            QL_REQUIRE(*lambda > 0.0 && *lambda < 1.0,
                       "the EWMA decay must lie between 0 and 1, not " << *lambda);
        const std::vector<Size> column = entriesOfNodes(history.columns, nodes, name, "column");
        const Size rows = history.dates.size();
        // The sample covariance divides by N - 1 and so needs two moves, which take three rows.
        // The EWMA weights work with a single move, which then gets weight 1.
        const Size needed = lambda ? 2 : 3;
        QL_REQUIRE(rows >= needed, name << ": " << rows << " dated row" << (rows == 1 ? "" : "s")
                                        << " give " << (rows == 0 ? 0 : rows - 1) << " moves; the "
                                        << (lambda ? "EWMA" : "sample")
                                        << " covariance needs at least " << needed - 1);
        for (Size j = 1; j < rows; ++j)
            QL_REQUIRE(history.dates[j] > history.dates[j - 1],
                       history.rows[j] << ": " << isoDate(history.dates[j]) << " is not after "
                                       << isoDate(history.dates[j - 1])
                                       << ": the dates must increase, oldest first");

        // Size is unsigned: rows - 1 would wrap round for an empty history, so the row count has
        // to be checked before this.
        const Size n = nodes.size(), N = rows - 1;
        std::vector<std::vector<double>> moves(N, std::vector<double>(n));
        for (Size j = 0; j < N; ++j)
            for (Size k = 0; k < n; ++k) {
                const double before = history.rates[j][column[k]];
                const double after = history.rates[j + 1][column[k]];
                // The row blamed is the older one if its rate is bad, otherwise the newer one.
                // Only columns that stand for a node are looked at.
                QL_REQUIRE(std::isfinite(before) && std::isfinite(after),
                           history.rows[std::isfinite(before) ? j + 1 : j]
                               << ": the rate of node " << nodes.tenor(k).text
                               << " is not a finite number");
                // ln DF = -t r with t held at the node's time, so a rise of the 5-year rate from
                // 0.030 to 0.031 is a move of -5 x 0.001 = -0.005.
                moves[j][k] = -nodes.time(k) * (after - before);
            }

        // The centre stays at zero for the EWMA, which takes its moves about zero; only the sample
        // branch fills in the means.
        std::vector<double> weight(N), centre(n, 0.0);
        if (lambda) {
            // the newest move (the last one) first: (1 - lambda) lambda^(t-1) / (1 - lambda^N)
            const double scale =
                (1.0 - *lambda) / (1.0 - std::pow(*lambda, static_cast<double>(N)));
            // The scale makes the weights sum to 1. With lambda 0.94 and two moves it is 0.06 / (1
            // - 0.8836) = 0.5155, so the newest move weighs 0.5155 and the older one 0.4845.
            for (Size t = 0; t < N; ++t)
                weight[N - 1 - t] = scale * std::pow(*lambda, static_cast<double>(t));
        } else {
            std::fill(weight.begin(), weight.end(), 1.0 / static_cast<double>(N - 1));
            for (Size k = 0; k < n; ++k) {
                for (Size j = 0; j < N; ++j)
                    centre[k] += moves[j][k];
                centre[k] /= static_cast<double>(N);
            }
        }

        NodeCovariance result;
        result.method = lambda ? "ewma" : "sample";
        result.lambda = lambda;
        result.observations = N;
        result.perInterval = Matrix(n, n, 0.0);
        // Only the lower triangle is summed; copying it to the upper one afterwards makes the two
        // halves exactly equal. Positive weights on products of a move with itself keep the matrix
        // positive semi-definite up to rounding.
        for (Size j = 0; j < N; ++j)
            for (Size a = 0; a < n; ++a)
                for (Size b = 0; b <= a; ++b)
                    result.perInterval[a][b] +=
                        weight[j] * (moves[j][a] - centre[a]) * (moves[j][b] - centre[b]);
        for (Size a = 0; a < n; ++a)
            for (Size b = 0; b < a; ++b)
                result.perInterval[b][a] = result.perInterval[a][b];
        return result;
    }

    NodeCovariance givenCovariance(const GivenCovariance& given, const NodeSet& nodes) {
        QL_REQUIRE(given.values.rows() == given.tenors.size() &&
                       given.values.columns() == given.tenors.size(),
                   given.name << ": " << given.tenors.size() << " tenors but a "
                              << given.values.rows() << " x " << given.values.columns()
                              << " matrix");
        // With tenors 5Y, 1Y and nodes 1Y, 5Y this is {1, 0}, so element [0][1] of the result is
        // read from values[1][0].
        const std::vector<Size> entry =
            entriesOfNodes(given.tenors, nodes, given.name, "row and column");
        NodeCovariance result;
        result.method = "given";
        result.perInterval = Matrix(nodes.size(), nodes.size());
        for (Size a = 0; a < nodes.size(); ++a)
            for (Size b = 0; b < nodes.size(); ++b)
                result.perInterval[a][b] = given.values[entry[a]][entry[b]];
        // The check sees the reordered matrix, so rows and columns of the table that belong to no
        // node cannot make it fail.
        checkCovariance(result.perInterval, nodes, given.name);
        return result;
    }

    void checkCovariance(const Matrix& c, const NodeSet& nodes, const std::string& name) {
        const Size n = nodes.size();
        QL_REQUIRE(c.rows() == n && c.columns() == n, name << ": a " << c.rows() << " x "
                                                           << c.columns() << " covariance for " << n
                                                           << " nodes");
        const auto pair = [&](Size a, Size b) {
            return a == b ? "node " + nodes.tenor(a).text
                          : "nodes " + nodes.tenor(a).text + " and " + nodes.tenor(b).text;
        };
        // Finiteness comes first because a NaN fails the comparisons below too and would be
        // reported as a negative variance or a lack of symmetry.
        for (Size a = 0; a < n; ++a)
            for (Size b = 0; b < n; ++b)
                QL_REQUIRE(std::isfinite(c[a][b]), name << ": the covariance of " << pair(a, b)
                                                        << " is not a finite number");
        for (Size a = 0; a < n; ++a) {
            QL_REQUIRE(c[a][a] >= 0.0,
                       name << ": " << pair(a, a) << " has a negative variance, " << c[a][a]);
            // With b below a, both variances have already passed the sign check, so the square
            // root gets no negative argument.
            for (Size b = 0; b < a; ++b) {
                // The tolerance is relative to the size of the entries, as variances of rate moves
                // can be tiny. Where all of them are zero the scale is zero and the difference of
                // zero still passes.
                const double scale = std::max(
                    {std::fabs(c[a][b]), std::fabs(c[b][a]), std::sqrt(c[a][a] * c[b][b])});
                QL_REQUIRE(std::fabs(c[a][b] - c[b][a]) <= 1e-10 * scale,
                           name << ": not symmetric: " << pair(b, a) << " give " << c[b][a]
                                << " one way and " << c[a][b] << " the other");
                // Comparing squares avoids dividing by a zero variance and forces the covariance
                // with such a node to be zero. For variances 4 and 9 a covariance of 6 passes,
                // while 6.1 gives 37.21 against 36 and fails as a correlation of 1.017.
                QL_REQUIRE(c[a][b] * c[a][b] <= c[a][a] * c[b][b] * (1.0 + 1e-10),
                           name << ": not positive semi-definite: " << pair(b, a)
                                << " have a correlation of "
                                << c[a][b] / std::sqrt(c[a][a] * c[b][b]));
            }
        }
        if (n < 3)
            return; // the checks of the pairs decide a 2 x 2 matrix
        // Pairs that are each valid can still contradict one another: three nodes of variance 1
        // with correlations of -0.9 between each two pass the loop above, yet the matrix has the
        // eigenvalue 1 - 2 x 0.9 = -0.8.
        const SymmetricSchurDecomposition schur(c);
        const Array& values = schur.eigenvalues(); // in decreasing order
        const double smallest = values[n - 1];
        // Rounding can push a zero eigenvalue slightly below zero, so the bound is relative to the
        // largest one. An all-zero matrix passes with a bound of zero.
        if (smallest >= -1e-10 * std::max(values[0], 0.0))
            return;
        const Matrix& vectors = schur.eigenvectors();
        Size worstA = 0, worstB = 1;
        double worst = -1.0;
        for (Size a = 0; a < n; ++a)
            for (Size b = a + 1; b < n; ++b) {
                // Column n - 1 holds the eigenvector of the smallest eigenvalue. The product is
                // large only if both nodes weigh heavily in it: for (0.8, 0.1, -0.59) the first
                // and third node win with 0.472.
                const double w = std::fabs(vectors[a][n - 1] * vectors[b][n - 1]);
                if (w > worst) {
                    worst = w;
                    worstA = a;
                    worstB = b;
                }
            }
        QL_FAIL(name << ": not positive semi-definite: it has an eigenvalue of " << smallest
                     << ", whose direction lies mostly on " << pair(worstA, worstB));
    }

}
