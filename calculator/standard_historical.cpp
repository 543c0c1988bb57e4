// The historical-simulation standard figures: the VaR and ES read off the
// ranked P&L of the observed returns, decomposed by the positions' losses
// in the scenarios that make them up. The VaR is the k-th largest loss or
// the interpolated quantile of the losses; the ES the mean of the k
// largest or the fractional tail. Either way a figure is a weighted sum of
// a few scenarios' losses, and its components the same weighted sums of
// the positions' losses.

#include <calculator/pool.hpp>
#include <calculator/standardmodels.hpp>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>
#include <utility>
#include <vector>

namespace quorvex::standard {

    namespace {

        bool allFinite(const std::vector<double>& values) {
            return std::all_of(values.begin(), values.end(),
                               [](double x) { return std::isfinite(x); });
        }

        /*! A figure as a weighted sum of scenarios, by their rank among the
            losses (1 for the largest), over a divisor.
        */
        struct RankWeights {
            std::vector<std::pair<std::size_t, double>> ranks;
            double divisor = 1.0;
        };

        /*! The VaR's ranks: the k-th, or for the interpolated quantile at p
            with h = (N - 1) p + 1 the ascending order statistics floor(h) and
            floor(h) + 1, that is the ranks N - floor(h) + 1 and N - floor(h)
            from the largest, blended by h - floor(h).
        */
        RankWeights varRanks(std::size_t N, double percent, QuantileRule rule) {
            if (rule == QuantileRule::lower)
                return {{{tailCount(N, percent), 1.0}}, 1.0};
            const double h = static_cast<double>(N - 1) * (percent / 100.0) + 1.0;
            const double lower = std::floor(h), fraction = h - lower;
            const std::size_t below = static_cast<std::size_t>(lower);
            RankWeights w{{{N - below + 1, 1.0 - fraction}}, 1.0};
            if (fraction > 0.0 && below < N)
                w.ranks.emplace_back(N - below, fraction);
            return w;
        }

        /*! The ES's ranks: the k largest, 1/k each, or with a = N (1 - p) the
            floor(a) largest, 1/a each, and the next one (a - floor(a)) / a.
        */
        RankWeights esRanks(std::size_t N, double percent, TailRule rule) {
            RankWeights w;
            if (rule == TailRule::whole) {
                const std::size_t k = tailCount(N, percent);
                for (std::size_t rank = 1; rank <= k; ++rank)
                    w.ranks.emplace_back(rank, 1.0);
                w.divisor = static_cast<double>(k);
                return w;
            }
            const double a = tailSize(N, percent);
            if (!(a > 0.0))
                return {{{1, 1.0}}, 1.0};
            const double whole = std::floor(a);
            const std::size_t full = static_cast<std::size_t>(whole);
            for (std::size_t rank = 1; rank <= full; ++rank)
                w.ranks.emplace_back(rank, 1.0);
            if (a > whole && full < N)
                w.ranks.emplace_back(full + 1, a - whole);
            w.divisor = a;
            return w;
        }

        std::size_t deepest(const RankWeights& w) {
            std::size_t rank = 0;
            for (const auto& r : w.ranks)
                rank = std::max(rank, r.first);
            return rank;
        }

        /*! The observations of the R largest losses, from the largest down,
            equal losses in document order.
        */
        std::vector<std::size_t> rankedScenarios(const std::vector<double>& losses, std::size_t R) {
            std::vector<std::size_t> order(losses.size());
            std::iota(order.begin(), order.end(), std::size_t(0));
            const auto before = [&losses](std::size_t a, std::size_t b) {
                return losses[a] > losses[b] || (losses[a] == losses[b] && a < b);
            };
            const auto last = order.begin() + static_cast<std::ptrdiff_t>(R);
            std::partial_sort(order.begin(), last, order.end(), before);
            order.resize(R);
            return order;
        }

        //! sum_r weight_r x_{scenario of rank r} / divisor
        double weighted(const RankWeights& w, const std::vector<std::size_t>& scenarios,
                        const std::vector<double>& x) {
            double sum = 0.0;
            for (const auto& [rank, weight] : w.ranks)
                sum += weight * x[scenarios[rank - 1]];
            return sum / w.divisor;
        }

        //! the figure of the ranks over the values alone; reorders them
        double rankedValue(const RankWeights& w, std::vector<double>& values) {
            double sum = 0.0;
            for (const auto& [rank, weight] : w.ranks)
                sum += weight * kthLargest(values, rank);
            return sum / w.divisor;
        }

        //! position i's loss -v_i r_{i,t} at every observation
        std::vector<double> positionLosses(const Inputs& inputs, std::size_t i) {
            const double* row = inputs.returns.row(i);
            std::vector<double> loss(inputs.returns.observations());
            for (std::size_t t = 0; t < loss.size(); ++t)
                loss[t] = 0.0 - inputs.values[i] * row[t]; // a flat return loses +0, not -0
            return loss;
        }

        struct Tail {
            RankWeights var, es;
            std::vector<std::size_t> scenarios;
        };

        //! what each position's figures take from the portfolio's
        struct HistoricalState {
            std::vector<double> losses;
            Tail tail;
            double rootT = 0.0, var = 0.0;

            void position(const Inputs& inputs, std::size_t i, StandardPosition& pos) const {
                const std::size_t N = losses.size();
                std::vector<double> own = positionLosses(inputs, i);
                pos.volatility = sampleDeviation(inputs.returns.row(i), N);
                pos.componentVaR = rootT * weighted(tail.var, tail.scenarios, own);
                pos.componentES = rootT * weighted(tail.es, tail.scenarios, own);
                if (pos.value != 0.0)
                    pos.marginalVaR = pos.componentVaR / pos.value;

                std::vector<double> rest(N);
                for (std::size_t t = 0; t < N; ++t)
                    rest[t] = losses[t] - own[t];
                pos.incrementalVaR = var - rootT * rankedValue(tail.var, rest);
                pos.standaloneVaR = rootT * rankedValue(tail.var, own);
            }
        };

    }

    StandardFigures historicalFigures(const Inputs& inputs, const StandardOptions& options) {
        auto s = std::make_shared<HistoricalState>();
        s->rootT = std::sqrt(inputs.holdingPeriod);
        s->losses = pnlSeries(inputs);
        std::vector<double>& losses = s->losses;
        for (double& loss : losses)
            loss = 0.0 - loss; // +0 where nothing is lost, so no figure reads -0

        StandardFigures f = emptyFigures(inputs, options);
        f.pnlVolatility = sampleDeviation(losses.data(), losses.size());
        const std::size_t N = losses.size();
        if (!allFinite(losses)) {
            // a loss that is not a number has no rank
            setPositions(f, inputs, options, grainFor(2 * N), false,
                         [N, &inputs](std::size_t i, StandardPosition& pos) {
                             pos.volatility = sampleDeviation(inputs.returns.row(i), N);
                         });
            return f;
        }
        Tail& tail = s->tail;
        tail.var = varRanks(N, inputs.confidenceLevel, options.quantile);
        tail.es = esRanks(N, inputs.confidenceLevel, options.esTail);
        tail.scenarios = rankedScenarios(losses, std::max(deepest(tail.var), deepest(tail.es)));
        f.var = s->var = s->rootT * weighted(tail.var, tail.scenarios, losses);
        f.expectedShortfall = s->rootT * weighted(tail.es, tail.scenarios, losses);
        // each position's ranks take a few passes over its losses
        setPositions(f, inputs, options, grainFor(8 * N), true,
                     [s, &inputs](std::size_t i, StandardPosition& pos) {
                         s->position(inputs, i, pos);
                     });
        return f;
    }

}
