/*
 * Measures a bond book's value and VaR in one pass through analyse(), which checks settings,
 * currencies and bond names before it prices. Each bond's cash flows are valued on the market
 * curve, on the node curve and on one shifted copy of the node curve per node; the differences
 * give the sensitivities. Their sum over the bonds, with the covariance scaled to the horizon,
 * gives the VaR and its split by node and by bond. Warnings gather along the way and must be
 * complete before the strict check.
 */
#include <riskframework/rates.hpp>

#include <ql/errors.hpp>

#include <boost/math/special_functions/erf.hpp>

#include <cmath>
#include <cstdio>
#include <sstream>

namespace quorvex::rates {

    using namespace QuantLib;

    namespace {

        std::string percent(double share) {
            // A share of 0.9876 becomes "98.76 %"; snprintf cuts a longer text at the buffer's
            // size.
            char text[32];
            std::snprintf(text, sizeof text, "%.2f %%", 100.0 * share);
            return text;
        }

        std::string describe(double value) {
            // Stream formatting drops trailing zeros: 40 prints as "40", where std::to_string
            // would give "40.000000".
            std::ostringstream text;
            text << value;
            return text.str();
        }

        std::string codeOf(const Currency& currency) {
            // An empty Currency has no code to read, so it maps to an empty string before code()
            // is called.
            return currency.empty() ? std::string() : currency.code();
        }

        void checkSettings(const RatesSettings& s) {
            // Sensitivities are value differences divided by the shift, so 0 has to be refused
            // before any pricing. The finiteness test also catches NaN.
            QL_REQUIRE(std::isfinite(s.shift) && s.shift != 0.0,
                       "the shift must be a finite number other than 0, not " << s.shift);
            QL_REQUIRE(1.0 + s.shift > 0.0,
                       "the shift " << s.shift
                                    << " would make a node's discount factor zero or negative");
            QL_REQUIRE(std::isfinite(s.confidence) && s.confidence > 0.0 && s.confidence < 100.0,
                       "the confidence must be a percent above 0 and below 100, not "
                           << s.confidence);
            // Reached just by values already between 0 and 100: 0.99 fails with the hint 99, and 1
            // itself is refused too.
            QL_REQUIRE(s.confidence > 1.0, "the confidence " << s.confidence
                                                             << " looks like a fraction: give "
                                                             << s.confidence * 100.0);
            QL_REQUIRE(std::isfinite(s.horizon) && s.horizon > 0.0,
                       "the horizon must be a positive number of intervals, not " << s.horizon);
        }

        //! the discount factors of the flows on one curve, summed with weights
        template <class Curve>
        Real valueOn(const Curve& curve, const std::vector<CashFlow>& flows) {
            // Amounts carry their sign, so a short position lowers the sum; an empty list gives 0.
            Real v = 0.0;
            for (const CashFlow& f : flows)
                v += f.amount * curve.discount(f.date);
            return v;
        }

        std::string coverageWarning(const BondTerms& terms, const BondFigures& bond,
                                    const NodeSet& nodes) {
            // With two flows before the first node and one after the last, parts becomes "2 before
            // the first, 1 after the last" and outside is 3. The caller must have found at least
            // one such flow, or the brackets would be empty.
            std::string parts;
            if (bond.beforeFirstNode > 0)
                parts = std::to_string(bond.beforeFirstNode) + " before the first";
            if (bond.afterLastNode > 0)
                parts += (parts.empty() ? "" : ", ") + std::to_string(bond.afterLastNode) +
                         " after the last";
            const Size outside = bond.beforeFirstNode + bond.afterLastNode;
            const std::string share =
                bond.captured ? percent(*bond.captured) : std::string("an undefined share");
            return terms.where + ": bond " + terms.name + ": " + std::to_string(outside) +
                   " of its " + std::to_string(bond.cashFlows) + " cash flows " +
                   (outside == 1 ? "falls" : "fall") + " outside the nodes " + nodes.range() +
                   " (" + parts + "); the node sensitivities capture " + share +
                   " of its parallel DV01; flat buckets (--buckets flat) would capture all";
        }

    }

    double normalQuantile(double p) {
        // -sqrt(2) erfc^-1(2p), the inverse taken in the tail where 2p or
        // 2(1 - p) is exact, as the calculator's standard figures take it
        QL_REQUIRE(p > 0.0 && p < 1.0, "the normal quantile needs a probability strictly "
                                       "between 0 and 1, "
                                           << p << " given");
        // For p = 0.99 the second branch evaluates erfc_inv(0.02) and returns about 2.326; p =
        // 0.01 gives the same size with a minus sign, and p = 0.5 gives 0.
        const double root2 = 1.4142135623730950488;
        if (p < 0.5)
            return -root2 * boost::math::erfc_inv(2.0 * p);
        return root2 * boost::math::erfc_inv(2.0 * (1.0 - p));
    }

    RatesFigures analyse(const RatesBook& book) {
        const RatesSettings& s = book.settings;
        const MarketCurve& market = book.market;
        checkSettings(s);

        const std::string curveCode = codeOf(market.currency());
        // An empty currency, here or on a bond, means the curve's own, so just an explicit
        // different code can fail the comparison.
        const std::string varCode = s.currency.empty() ? curveCode : codeOf(s.currency);
        QL_REQUIRE(varCode == curveCode, "the VaR is asked in "
                                             << varCode << " but " << market.name() << " is in "
                                             << curveCode << ": no amount is converted");
        for (const BondTerms& bond : book.bonds) {
            const std::string code = bond.currency.empty() ? curveCode : codeOf(bond.currency);
            QL_REQUIRE(code == curveCode, bond.where << ": bond " << bond.name << " is in " << code
                                                     << " but " << market.name() << " is in "
                                                     << curveCode << ": no amount is converted");
        }
        QL_REQUIRE(!book.bonds.empty(), "the book holds no bond");
        // Compares each bond with those before it, so the error points at the later entry and
        // cites the earlier one.
        for (std::size_t a = 0; a < book.bonds.size(); ++a)
            for (std::size_t b = 0; b < a; ++b)
                QL_REQUIRE(book.bonds[a].name != book.bonds[b].name,
                           book.bonds[a].where << ": bond " << book.bonds[a].name
                                               << " is named already at " << book.bonds[b].where);

        const NodeSet nodes(market, book.nodes, s.extrapolate);
        const Size n = nodes.size();
        const NodeCurve curve(market, nodes, s.buckets);
        // The shifted curves do not depend on the bonds, so they are built once, one per node, and
        // reused for the whole book.
        std::vector<NodeCurve> moved;
        moved.reserve(n);
        for (Size k = 0; k < n; ++k)
            moved.push_back(curve.shifted(k, s.shift));

        RatesFigures f;
        f.asOf = market.referenceDate();
        f.currency = market.currency();
        f.settings = s;
        // The reported settings name the currency actually used, even when the caller left it
        // empty.
        f.settings.currency = market.currency();

        std::vector<std::vector<CashFlow>> flows;
        for (const BondTerms& terms : book.bonds) {
            flows.push_back(cashFlows(terms, market.referenceDate(), market.calendar()));
            BondFigures bond;
            bond.name = terms.name;
            bond.cashFlows = flows.back().size();
            for (const CashFlow& flow : flows.back()) {
                QL_REQUIRE(s.extrapolate || !market.beyondEnd(flow.date),
                           terms.where << ": bond " << terms.name << " pays on "
                                       << isoDate(flow.date) << ", past the end of "
                                       << market.name() << ", " << market.lastPoint()
                                       << ": allow flat extrapolation (--extrapolate) to price it");
                // Both comparisons are strict: a flow paid exactly on the first or last node
                // counts as covered.
                if (flow.date < nodes.date(0))
                    ++bond.beforeFirstNode;
                if (flow.date > nodes.date(n - 1))
                    ++bond.afterLastNode;
                // Raising a zero rate by 1bp cuts a discount factor by about t * 1e-4 of itself.
                // The node curve is used, as in the key-rate figure, so that the captured ratio
                // compares like with like.
                bond.parallelDV01 +=
                    flow.amount * curve.discount(flow.date) * market.time(flow.date) * 1e-4;
            }
            bond.value = valueOn(market, flows.back());
            bond.nodeValue = valueOn(curve, flows.back());
            for (Size k = 0; k < n; ++k) {
                // A one-sided difference against the unshifted node curve. Using bond.value
                // instead would mix the gap between the two curves into the sensitivity and
                // magnify it by 1 / shift.
                const Real sk = (valueOn(moved[k], flows.back()) - bond.nodeValue) / s.shift;
                bond.sensitivities.push_back(sk);
                // A sensitivity of 95 at a 2-year node adds 95 * 2 * 1e-4 = 0.019.
                bond.keyRateDV01 += sk * nodes.time(k) * 1e-4;
            }
            if (bond.parallelDV01 != 0.0)
                bond.captured = bond.keyRateDV01 / bond.parallelDV01;
            if (s.buckets == Buckets::fixed && bond.beforeFirstNode + bond.afterLastNode > 0)
                f.warnings.push_back(coverageWarning(terms, bond, nodes));
            f.bonds.push_back(std::move(bond));
        }
        if (s.confidence < 50.0)
            f.warnings.push_back("the confidence " + describe(s.confidence) +
                                 " is below 50: the VaR is then a gain");

        const CovarianceSource& source = book.covariance;
        // Exactly one source must be present; the message tells both given from none given.
        QL_REQUIRE(source.history.has_value() != source.given.has_value(),
                   (source.history ? "give either a history or a covariance, not both"
                                   : "no history and no covariance given"));
        QL_REQUIRE(!(source.ewma && source.given),
                   "an EWMA decay needs a history, not a covariance");
        f.covariance = source.history ? historyCovariance(*source.history, nodes, source.ewma)
                                      : givenCovariance(*source.given, nodes);
        // Variances grow in proportion to the horizon, so volatilities grow with its root: a
        // horizon of 4 intervals doubles them.
        f.horizonCovariance = f.covariance.perInterval * s.horizon;
        const Matrix& C = f.horizonCovariance;

        // No warning is added below this point, so the check sees them all; the error carries the
        // first.
        if (s.strict && !f.warnings.empty())
            QL_FAIL(f.warnings.front() << " (an error with --strict)");

        f.quantile = normalQuantile(s.confidence / 100.0);
        const double z = f.quantile;
        Array total(n, 0.0);
        for (const BondFigures& bond : f.bonds) {
            f.value += bond.value;
            f.nodeValue += bond.nodeValue;
            f.parallelDV01 += bond.parallelDV01;
            f.keyRateDV01 += bond.keyRateDV01;
            for (Size k = 0; k < n; ++k)
                total[k] += bond.sensitivities[k];
        }
        f.gap = f.nodeValue - f.value;
        const Array Cs = C * total;
        // Rounding can push a quadratic form that should be 0 slightly below it, and the square
        // root would then be NaN.
        const double variance = std::max(0.0, DotProduct(total, Cs));
        const double sigma = std::sqrt(variance);
        f.var = z * sigma;
        for (Size k = 0; k < n; ++k) {
            NodeFigures node;
            node.tenor = nodes.tenor(k);
            node.date = nodes.date(k);
            node.time = nodes.time(k);
            node.rate = nodes.rate(k);
            node.sensitivity = total[k];
            node.keyRateDV01 = total[k] * node.time * 1e-4;
            node.volatility = std::sqrt(C[k][k]);
            // Since the products total[k] * Cs[k] sum to the variance, these components sum to z *
            // sigma, the VaR. A sigma of 0 is caught before the division.
            node.componentVaR = sigma > 0.0 ? z * total[k] * Cs[k] / sigma : 0.0;
            // Absolute values leave out any offset between nodes. Sensitivities of 100 and -100
            // with fully correlated volatilities of 0.01 give a VaR of 0 but 2z here.
            f.undiversifiedVaR += z * std::fabs(total[k]) * node.volatility;
            f.nodes.push_back(node);
        }
        for (BondFigures& bond : f.bonds) {
            Array sb(n);
            for (Size k = 0; k < n; ++k)
                sb[k] = bond.sensitivities[k];
            // The standalone figure uses the bond's own C * sb, as if it were the whole book.
            bond.standaloneVaR = z * std::sqrt(std::max(0.0, DotProduct(sb, C * sb)));
            // The component uses the book's Cs instead. The bond vectors add up to total, so the
            // components add up to the VaR, and a bond that hedges the others gets one of opposite
            // sign to the VaR.
            bond.componentVaR = sigma > 0.0 ? z * DotProduct(sb, Cs) / sigma : 0.0;
        }
        return f;
    }

}
