// The historical-simulation standard figures: the VaR and ES read off the
// ranked P&L of the observed returns, decomposed by the positions' losses
// in the tail scenarios.

#include <calculator/standardmodels.hpp>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

namespace quorvex::standard {

    namespace {

        bool allFinite(const std::vector<double>& values) {
            return std::all_of(values.begin(), values.end(),
                               [](double x) { return std::isfinite(x); });
        }

        /*! The k largest losses' observations, the k-th of them last: losses
            from the largest down, equal losses in document order.
        */
        std::vector<std::size_t> tailScenarios(const std::vector<double>& losses, std::size_t k) {
            std::vector<std::size_t> order(losses.size());
            std::iota(order.begin(), order.end(), std::size_t(0));
            const auto before = [&losses](std::size_t a, std::size_t b) {
                return losses[a] > losses[b] || (losses[a] == losses[b] && a < b);
            };
            const auto kth = order.begin() + static_cast<std::ptrdiff_t>(k - 1);
            std::nth_element(order.begin(), kth, order.end(), before);
            order.resize(k);
            return order;
        }

        //! position i's loss -v_i r_{i,t} at every observation
        std::vector<double> positionLosses(const Inputs& inputs, std::size_t i) {
            const double* row = inputs.returns.row(i);
            std::vector<double> loss(inputs.returns.observations());
            for (std::size_t t = 0; t < loss.size(); ++t)
                loss[t] = 0.0 - inputs.values[i] * row[t]; // a flat return loses +0, not -0
            return loss;
        }

        void positionFigures(const Inputs& inputs, const std::vector<double>& losses,
                             const std::vector<std::size_t>& tail, std::size_t i, double rootT,
                             StandardFigures& f) {
            StandardPosition& pos = f.positions[i];
            const std::size_t N = losses.size(), k = tail.size();
            std::vector<double> own = positionLosses(inputs, i);
            pos.volatility = sampleDeviation(inputs.returns.row(i), N);
            pos.componentVaR = rootT * own[tail.back()];
            double tailSum = 0.0;
            for (const std::size_t t : tail)
                tailSum += own[t];
            pos.componentES = rootT * (tailSum / static_cast<double>(k));
            if (pos.value != 0.0)
                pos.marginalVaR = pos.componentVaR / pos.value;

            std::vector<double> rest(N);
            for (std::size_t t = 0; t < N; ++t)
                rest[t] = losses[t] - own[t];
            pos.incrementalVaR = f.var - rootT * kthLargest(rest, k);
            pos.standaloneVaR = rootT * kthLargest(own, k);
        }

    }

    StandardFigures historicalFigures(const Inputs& inputs) {
        const double rootT = std::sqrt(inputs.holdingPeriod);
        std::vector<double> losses = pnlSeries(inputs);
        for (double& loss : losses)
            loss = 0.0 - loss; // +0 where nothing is lost, so no figure reads -0

        StandardFigures f = emptyFigures(inputs, Model::historical);
        f.pnlVolatility = sampleDeviation(losses.data(), losses.size());
        if (!allFinite(losses)) {
            // a loss that is not a number has no rank
            for (std::size_t i = 0; i < f.positions.size(); ++i)
                f.positions[i].volatility =
                    sampleDeviation(inputs.returns.row(i), inputs.returns.observations());
            return f;
        }
        const std::size_t k = tailCount(losses.size(), inputs.confidenceLevel);
        const std::vector<std::size_t> tail = tailScenarios(losses, k);
        double tailSum = 0.0;
        for (const std::size_t t : tail)
            tailSum += losses[t];
        f.var = rootT * losses[tail.back()];
        f.expectedShortfall = rootT * (tailSum / static_cast<double>(k));
        for (std::size_t i = 0; i < f.positions.size(); ++i)
            positionFigures(inputs, losses, tail, i, rootT, f);
        completeFigures(f, true);
        return f;
    }

}
