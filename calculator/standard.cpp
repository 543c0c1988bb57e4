// The standard figures: the model names, the checks and the pieces that
// every model shares.

#include <calculator/standard.hpp>
#include <calculator/standardmodels.hpp>

#include <ql/errors.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvex {

    std::string_view modelName(Model model) {
        switch (model) {
            case Model::parametric: return "parametric";
            case Model::historical: return "historical";
            case Model::cornishFisher: return "cornish-fisher";
        }
        QL_FAIL("unknown model");
    }

    std::optional<Model> modelFromName(std::string_view name) {
        for (Model model : {Model::parametric, Model::historical, Model::cornishFisher})
            if (modelName(model) == name)
                return model;
        return std::nullopt;
    }

    std::string_view covarianceName(Covariance covariance) {
        return covariance == Covariance::ewma ? "ewma" : "sample";
    }

    namespace {

        StandardFigures figuresOf(const Inputs& inputs, const StandardOptions& options) {
            switch (options.model) {
                case Model::parametric: return standard::parametricFigures(inputs, options);
                case Model::historical: return standard::historicalFigures(inputs);
                case Model::cornishFisher: return standard::cornishFisherFigures(inputs);
            }
            QL_FAIL("unknown model");
        }

    }

    StandardFigures standardFigures(const Inputs& inputs, const StandardOptions& options) {
        standard::checkOptions(options);
        standard::checkInputs(inputs);
        if (options.fx == FxMethod::none)
            return figuresOf(inputs, options);
        CurrencyConversion applied;
        const Inputs converted =
            inReportingCurrency(inputs, options.fx, options.fxSeries.get(), applied);
        StandardFigures figures = figuresOf(converted, options);
        figures.fx = std::move(applied);
        return figures;
    }

    namespace standard {

        void checkOptions(const StandardOptions& options) {
            if (options.ewmaLambda) {
                const double lambda = *options.ewmaLambda;
                QL_REQUIRE(options.model == Model::parametric,
                           "the EWMA covariance is for the parametric model, not "
                               << modelName(options.model));
                QL_REQUIRE(lambda > 0.0 && lambda < 1.0,
                           "the EWMA decay must lie strictly between 0 and 1, " << lambda
                                                                                << " given");
            }
        }

        double confidenceOf(const Inputs& inputs) {
            const double p = inputs.confidenceLevel / 100.0;
            QL_REQUIRE(p > 0.0 && p < 1.0, "the confidence level must lie strictly between 0 and "
                                           "100 percent, "
                                               << inputs.confidenceLevel << " given");
            return p;
        }

        void checkInputs(const Inputs& inputs) {
            const std::size_t n = inputs.returns.positions();
            QL_REQUIRE(inputs.values.size() == n && inputs.names.size() == n,
                       "the standard figures need one name and one value per row of returns: "
                           << inputs.names.size() << " names, " << inputs.values.size()
                           << " values, " << n << " rows");
            QL_REQUIRE(inputs.returns.observations() >= 2,
                       "the standard figures need at least 2 returns, "
                           << inputs.returns.observations() << " given");
            QL_REQUIRE(inputs.dates.empty() ||
                           inputs.dates.size() == inputs.returns.observations() + 1,
                       "the inputs need one date per price, "
                           << inputs.returns.observations() + 1
                           << ", or none: " << inputs.dates.size() << " given");
            confidenceOf(inputs);
        }

        std::vector<double> pnlSeries(const Inputs& inputs) {
            const ReturnMatrix& r = inputs.returns;
            std::vector<double> x(r.observations(), 0.0);
            for (std::size_t i = 0; i < r.positions(); ++i) {
                const double v = inputs.values[i];
                const double* row = r.row(i);
                for (std::size_t t = 0; t < x.size(); ++t)
                    x[t] += v * row[t];
            }
            return x;
        }

        std::size_t tailCount(std::size_t observations, double confidencePercent) {
            // (100 - P) is exact for the usual levels, where 1 - P / 100 is not
            const double product =
                static_cast<double>(observations) * ((100.0 - confidencePercent) / 100.0);
            const double whole = std::round(product);
            const double count = std::abs(product - whole) <= 1e-12 * std::max(1.0, whole)
                                     ? whole
                                     : std::ceil(product);
            return std::max<std::size_t>(1, static_cast<std::size_t>(std::max(count, 0.0)));
        }

        double cornishFisherQuantile(double q, double s, double k) {
            const double q2 = q * q, q3 = q2 * q;
            return q + (q2 - 1.0) * s / 6.0 + (q3 - 3.0 * q) * k / 24.0 -
                   (2.0 * q3 - 5.0 * q) * s * s / 36.0;
        }

        std::vector<double> ewmaWeights(std::size_t observations, double lambda) {
            std::vector<double> a(observations);
            const double scale =
                (1.0 - lambda) / (1.0 - std::pow(lambda, static_cast<double>(observations)));
            for (std::size_t t = 0; t < observations; ++t)
                a[t] = scale * std::pow(lambda, static_cast<double>(t));
            return a;
        }

        StandardFigures emptyFigures(const Inputs& inputs, Model model) {
            const double nan = std::numeric_limits<double>::quiet_NaN();
            StandardFigures f;
            f.model = model;
            f.observations = inputs.returns.observations();
            f.var = f.expectedShortfall = f.pnlVolatility = nan;
            f.undiversifiedVaR = f.diversificationBenefit = nan;
            f.positions.resize(inputs.returns.positions());
            for (std::size_t i = 0; i < f.positions.size(); ++i) {
                StandardPosition& p = f.positions[i];
                p.productName = inputs.names[i];
                p.value = inputs.values[i];
                p.volatility = p.standaloneVaR = p.marginalVaR = p.componentVaR = nan;
                p.componentShare = p.componentES = p.incrementalVaR = nan;
            }
            return f;
        }

        void completeFigures(StandardFigures& f, bool withStandalone) {
            double undiversified = 0.0;
            for (StandardPosition& p : f.positions) {
                p.componentShare = f.var != 0.0 ? p.componentVaR / f.var
                                                : std::numeric_limits<double>::quiet_NaN();
                undiversified += p.standaloneVaR;
            }
            if (withStandalone) {
                f.undiversifiedVaR = undiversified;
                f.diversificationBenefit = undiversified - f.var;
            }
        }

        double kthLargest(std::vector<double>& values, std::size_t k) {
            QL_REQUIRE(k >= 1 && k <= values.size(),
                       "rank " << k << " of " << values.size() << " values");
            const auto at = values.begin() + static_cast<std::ptrdiff_t>(k - 1);
            std::nth_element(values.begin(), at, values.end(), std::greater<double>());
            return *at;
        }

        double sampleDeviation(const double* values, std::size_t n) {
            double sum = 0.0;
            for (std::size_t t = 0; t < n; ++t)
                sum += values[t];
            const double mean = sum / static_cast<double>(n);
            double squares = 0.0;
            for (std::size_t t = 0; t < n; ++t)
                squares += (values[t] - mean) * (values[t] - mean);
            return std::sqrt(squares / (static_cast<double>(n) - 1.0));
        }

    }

}
