// The standard figures: the model names, the checks and the pieces that
// every model shares.

#include <calculator/pool.hpp>
#include <calculator/standard.hpp>
#include <calculator/standardmodels.hpp>

#include <ql/errors.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvex {

    // Checks the options and inputs, prepares the returns where the options ask for it, and hands
    // them to one of three model functions. Single and all-model runs share one path:
    // checkOptions(), checkInputs(), optionsFor() to narrow the options, preparedInputs() if
    // preparing() says so, then figuresOf() to dispatch. The rest is arithmetic for the models:
    // means, tails, weights, the P&L series and the position rows. Rows on demand refer to the
    // inputs after the run has returned, so a run on a local prepared copy has to keep its rows.
    std::string_view modelName(Model model) {
        switch (model) {
            case Model::parametric: return "parametric";
            case Model::historical: return "historical";
            case Model::cornishFisher: return "cornish-fisher";
        }
        // Reached only by a value outside the enumerators, such as a cast integer. The switch has
        // no default, so a compiler can warn about an enumerator it misses.
        QL_FAIL("unknown model");
    }

    // Searches modelName() instead of holding a second table, so the two spellings cannot drift
    // apart. The match is exact: "Historical" gives none. A new model must join this list to be
    // found.
    std::optional<Model> modelFromName(std::string_view name) {
        for (Model model : {Model::parametric, Model::historical, Model::cornishFisher})
            if (modelName(model) == name)
                return model;
        return std::nullopt;
    }

    std::string_view covarianceName(Covariance covariance) {
        switch (covariance) {
            case Covariance::sample: return "sample";
            case Covariance::ewma: return "ewma";
            case Covariance::shrinkage: return "shrinkage";
        }
        QL_FAIL("unknown covariance");
    }

    std::string_view returnsName(Returns returns) {
        return returns == Returns::arithmetic ? "arithmetic" : "log";
    }

    std::string_view quantileName(QuantileRule rule) {
        return rule == QuantileRule::interpolated ? "interpolated" : "lower";
    }

    std::string_view tailName(TailRule rule) {
        return rule == TailRule::fractional ? "fractional" : "whole";
    }

    // The presence of onDemand decides, not an empty positions vector, which a kept run without
    // positions has too.
    std::size_t positionCount(const StandardFigures& figures) {
        return figures.onDemand ? figures.onDemand->count : figures.positions.size();
    }

    // Returned by value because a row on demand has no storage. Such a row is recomputed on each
    // call, so a caller that needs several fields should hold on to it. The index is not checked
    // here.
    StandardPosition positionFigures(const StandardFigures& figures, std::size_t i) {
        return figures.onDemand ? figures.onDemand->at(i) : figures.positions[i];
    }

    // The EWMA run has Model::parametric as its model, so the covariance is tested first;
    // otherwise its key would equal the plain parametric run's. A shrinkage run keeps the key
    // "parametric".
    std::string_view figuresName(const StandardFigures& figures) {
        return figures.covariance == Covariance::ewma ? "ewma" : modelName(figures.model);
    }

    namespace {

        StandardFigures figuresOf(const Inputs& inputs, const StandardOptions& options) {
            switch (options.model) {
                case Model::parametric: return standard::parametricFigures(inputs, options);
                case Model::historical: return standard::historicalFigures(inputs, options);
                case Model::cornishFisher: return standard::cornishFisherFigures(inputs, options);
            }
            QL_FAIL("unknown model");
        }

    }

    StandardFigures standardFigures(const Inputs& inputs, const StandardOptions& options) {
        // Both checks come before any conversion, and the options come first: when options and
        // inputs are both wrong, the error is about the options.
        standard::checkOptions(options);
        standard::checkInputs(inputs);
        StandardOptions own = standard::optionsFor(options, options.model, false);
        if (!standard::preparing(options))
            return figuresOf(inputs, own);
        // rows on demand would have to keep the prepared copy of the inputs
        own.rows = PositionRows::kept;
        CurrencyConversion applied;
        // The prepared inputs are a temporary that is destroyed at the end of this statement, so
        // nothing in the figures may refer to them afterwards.
        StandardFigures figures =
            figuresOf(standard::preparedInputs(inputs, options, applied), own);
        // Filled in by preparedInputs() above, so it can be moved only now. It stays unset when
        // the preparation was for arithmetic returns alone.
        if (options.fx != FxMethod::none)
            figures.fx = std::move(applied);
        return figures;
    }

    std::vector<StandardFigures> standardModels(const Inputs& inputs,
                                                const StandardOptions& options) {
        StandardOptions all = options;
        // Lets checkOptions() accept an option that fits just some of the models. Without it, a
        // fractional tail beside the default parametric model would be refused.
        all.allModels = true;
        standard::checkOptions(all);
        standard::checkInputs(inputs);
        CurrencyConversion applied;
        // One prepared copy serves all the runs, and nothing is copied when the inputs can be used
        // as they are.
        std::optional<Inputs> prepared;
        if (standard::preparing(options)) {
            prepared = standard::preparedInputs(inputs, options, applied);
            all.rows = PositionRows::kept;
        }
        // Without preparation this is the caller's own object, so rows on demand can refer to it
        // after the return. Otherwise it is the local copy, hence the kept rows.
        const Inputs& in = prepared ? *prepared : inputs;
        std::vector<StandardFigures> figures;
        for (const Model model : {Model::parametric, Model::historical, Model::cornishFisher})
            figures.push_back(figuresOf(in, standard::optionsFor(all, model, false)));
        // A second parametric run: with a decay of 0.94 the result has four entries, the last
        // being the EWMA one.
        if (options.ewmaLambda)
            figures.push_back(figuresOf(in, standard::optionsFor(all, Model::parametric, true)));
        // Copied, not moved, because several results share the one conversion.
        if (options.fx != FxMethod::none)
            for (StandardFigures& f : figures)
                f.fx = applied;
        return figures;
    }

    std::vector<StandardFigures> requestedFigures(const Inputs& inputs,
                                                  const StandardOptions& options) {
        if (options.allModels)
            return standardModels(inputs, options);
        // moved in: a braced list would copy each position's figures
        std::vector<StandardFigures> figures;
        figures.push_back(standardFigures(inputs, options));
        return figures;
    }

    namespace standard {

        // For one model the options pass through unchanged. For all models it starts from the
        // defaults and copies what applies: given a decay, shrinkage and a fractional tail, the
        // plain parametric run gets shrinkage, the EWMA run the decay, the historical run the
        // tail, and Cornish-Fisher none of them. An option added to StandardOptions must be copied
        // here too, or all-model runs silently use its default.
        StandardOptions optionsFor(const StandardOptions& options, Model model, bool ewma) {
            if (!options.allModels)
                return options;
            StandardOptions own;
            own.model = model;
            own.returns = options.returns;
            own.backtestWindow = options.backtestWindow;
            own.testPeriod = options.testPeriod;
            own.fx = options.fx;
            own.fxSeries = options.fxSeries;
            own.rows = options.rows;
            if (model == Model::parametric && ewma)
                own.ewmaLambda = options.ewmaLambda;
            if (model == Model::parametric && !ewma)
                own.covariance = options.covariance;
            if (model != Model::historical)
                own.mean = options.mean;
            if (model == Model::historical) {
                own.quantile = options.quantile;
                own.esTail = options.esTail;
            }
            return own;
        }

        void checkOptions(const StandardOptions& options) {
            const std::string_view model = options.allModels ? "all" : modelName(options.model);
            // With allModels both flags hold, so the tests of whether an option fits the model
            // pass and those on values and combinations remain.
            const bool parametric = options.allModels || options.model == Model::parametric;
            const bool historical = options.allModels || options.model == Model::historical;
            if (options.ewmaLambda) {
                const double lambda = *options.ewmaLambda;
                QL_REQUIRE(parametric,
                           "the EWMA covariance is for the parametric model, not " << model);
                // A NaN decay fails the comparisons and is refused too. At exactly 1 the scale in
                // ewmaWeights() would be 0 / 0.
                QL_REQUIRE(lambda > 0.0 && lambda < 1.0,
                           "the EWMA decay must lie strictly between 0 and 1, " << lambda
                                                                                << " given");
            }
            QL_REQUIRE(options.covariance != Covariance::ewma,
                       "the EWMA covariance is chosen by its decay, not by the covariance");
            if (options.covariance == Covariance::shrinkage) {
                QL_REQUIRE(parametric,
                           "the shrinkage covariance is for the parametric model, not " << model);
                // One run has room for one covariance. With allModels each gets its own parametric
                // run, so both may be asked for.
                QL_REQUIRE(options.allModels || !options.ewmaLambda,
                           "the shrinkage covariance and the EWMA one exclude each other");
            }
            QL_REQUIRE(!options.mean || options.allModels || options.model != Model::historical,
                       "the mean adjustment is for the parametric and Cornish-Fisher models, "
                       "not historical");
            // The default rule cannot be told from an option left unset, so it passes for any
            // model; the same holds for the tail below.
            QL_REQUIRE(options.quantile == QuantileRule::lower || historical,
                       "the interpolated quantile is for the historical model, not " << model);
            QL_REQUIRE(options.esTail == TailRule::whole || historical,
                       "the fractional ES tail is for the historical model, not " << model);
            // The window and test period are not compared with the number of returns here, since
            // this function sees the options alone.
            QL_REQUIRE(!options.testPeriod || options.backtestWindow,
                       "a test period needs a backtest window");
        }

        bool preparing(const StandardOptions& options) {
            return options.fx != FxMethod::none || options.returns != Returns::log;
        }

        Inputs preparedInputs(const Inputs& inputs, const StandardOptions& options,
                              CurrencyConversion& applied) {
            if (options.fx == FxMethod::none)
                return options.returns == Returns::arithmetic ? arithmeticInputs(inputs) : inputs;
            // The conversion receives the returns still in log form, and arithmeticInputs() then
            // works on its result. The argument applied is written on this path only.
            Inputs converted =
                inReportingCurrency(inputs, options.fx, options.fxSeries.get(), applied);
            return options.returns == Returns::arithmetic ? arithmeticInputs(converted) : converted;
        }

        Inputs arithmeticInputs(const Inputs& inputs) {
            // r = ln(P_t / P_{t-1}) gives P_t / P_{t-1} - 1 = exp(r) - 1, to the rounding of r
            Inputs arithmetic = inputs;
            ReturnMatrix& r = arithmetic.returns;
            // Each block rewrites whole rows of its own in the copy, so blocks share no cell and
            // the caller's returns stay as they were.
            forEachBlock(r.positions(), grainFor(16 * r.observations()),
                         [&r](std::size_t begin, std::size_t end) {
                             for (std::size_t i = begin; i < end; ++i) {
                                 double* row = r.row(i);
                                 // For small returns expm1 keeps digits that exp(r) - 1 loses to
                                 // cancellation; a log return of 0.01 becomes about 0.01005.
                                 for (std::size_t t = 0; t < r.observations(); ++t)
                                     row[t] = std::expm1(row[t]);
                             }
                         });
            return arithmetic;
        }

        double meanReturn(const Inputs& inputs, std::size_t i) {
            const ReturnMatrix& r = inputs.returns;
            const double* row = r.row(i);
            double sum = 0.0;
            for (std::size_t t = 0; t < r.observations(); ++t)
                sum += row[t];
            return sum / static_cast<double>(r.observations());
        }

        std::vector<double> meanReturns(const Inputs& inputs) {
            const ReturnMatrix& r = inputs.returns;
            std::vector<double> means(r.positions(), 0.0);
            // Each mean is summed within one block, so the way the positions are split does not
            // change its bits.
            forEachBlock(r.positions(), grainFor(r.observations()),
                         [&](std::size_t begin, std::size_t end) {
                             for (std::size_t i = begin; i < end; ++i)
                                 means[i] = meanReturn(inputs, i);
                         });
            return means;
        }

        double confidenceOf(const Inputs& inputs) {
            const double p = inputs.confidenceLevel / 100.0;
            // Written so that NaN fails as well. A level of 99 gives 0.99.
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
            // Sample deviations divide by N - 1, so a single return would give 0 / 0.
            QL_REQUIRE(inputs.returns.observations() >= 2,
                       "the standard figures need at least 2 returns, "
                           << inputs.returns.observations() << " given");
            // N returns come from N + 1 prices: 250 returns need 251 dates.
            QL_REQUIRE(inputs.dates.empty() ||
                           inputs.dates.size() == inputs.returns.observations() + 1,
                       "the inputs need one date per price, "
                           << inputs.returns.observations() + 1
                           << ", or none: " << inputs.dates.size() << " given");
            // Called for its check alone; the value is dropped.
            confidenceOf(inputs);
        }

        // Gives the P&L with gains positive: values 100 and 200 with returns 0.01 and -0.02 make 1
        // - 4 = -3, a loss of 3.
        std::vector<double> pnlSeries(const Inputs& inputs) {
            const ReturnMatrix& r = inputs.returns;
            std::vector<double> x(r.observations(), 0.0);
            // each observation summed over the positions in their order
            forEachBlock(x.size(), observationGrain(r.positions()),
                         [&](std::size_t begin, std::size_t end) {
                             for (std::size_t i = 0; i < r.positions(); ++i) {
                                 const double v = inputs.values[i];
                                 const double* row = r.row(i);
                                 for (std::size_t t = begin; t < end; ++t)
                                     x[t] += v * row[t];
                             }
                         });
            return x;
        }

        // The tail may be fractional: 250 observations at 99 percent give 2.5, and 500 give 5.
        double tailSize(std::size_t observations, double confidencePercent) {
            // (100 - P) is exact for the usual levels, where 1 - P / 100 is not
            const double product =
                static_cast<double>(observations) * ((100.0 - confidencePercent) / 100.0);
            const double whole = std::round(product);
            // Snaps a product that misses a whole number by rounding alone. Otherwise a value just
            // above 5 would become 6 under the ceil in tailCount().
            return std::abs(product - whole) <= 1e-12 * std::max(1.0, whole) ? whole : product;
        }

        std::size_t tailCount(std::size_t observations, double confidencePercent) {
            const double count = std::ceil(tailSize(observations, confidencePercent));
            // At least 1, so the count is a valid rank for kthLargest() even when the tail is
            // under one observation: 50 at 99 percent gives 0.5, then 1. The inner max keeps a
            // negative number out of the unsigned cast.
            return std::max<std::size_t>(1, static_cast<std::size_t>(std::max(count, 0.0)));
        }

        // Adjusts a normal quantile q for skewness s and excess kurtosis k; with both zero it
        // returns q. For q = 2, s = 0.6, k = 1.2 the terms are 2 + 0.3 + 0.1 - 0.06 = 2.34.
        double cornishFisherQuantile(double q, double s, double k) {
            const double q2 = q * q, q3 = q2 * q;
            return q + (q2 - 1.0) * s / 6.0 + (q3 - 3.0 * q) * k / 24.0 -
                   (2.0 * q3 - 5.0 * q) * s * s / 36.0;
        }

        std::vector<double> ewmaWeights(std::size_t observations, double lambda) {
            std::vector<double> a(observations);
            // Dividing by 1 - lambda^N makes the finite set of weights add up to 1. With lambda
            // 0.5 and 3 observations they are about 0.571, 0.286 and 0.143, so index 0 weighs
            // most.
            const double scale =
                (1.0 - lambda) / (1.0 - std::pow(lambda, static_cast<double>(observations)));
            for (std::size_t t = 0; t < observations; ++t)
                a[t] = scale * std::pow(lambda, static_cast<double>(t));
            return a;
        }

        StandardFigures emptyFigures(const Inputs& inputs, const StandardOptions& options) {
            const double nan = std::numeric_limits<double>::quiet_NaN();
            StandardFigures f;
            f.model = options.model;
            f.returns = options.returns;
            // The historical rules stay unset for the other models, and mean stays false for the
            // historical one, so the result names only the options that applied.
            if (options.model == Model::historical) {
                f.quantile = options.quantile;
                f.esTail = options.esTail;
            } else {
                f.mean = options.mean;
            }
            f.observations = inputs.returns.observations();
            // NaN, not 0, so that a figure no later step sets reads as undefined.
            f.var = f.expectedShortfall = f.pnlVolatility = nan;
            f.undiversifiedVaR = f.diversificationBenefit = nan;
            return f;
        }

        namespace {

            //! position i's row: its name and value, the model's figures, and its share of the VaR
            StandardPosition positionRow(const Inputs& inputs, std::size_t i, double var,
                                         const RowFigures& fill) {
                const double nan = std::numeric_limits<double>::quiet_NaN();
                StandardPosition p;
                p.productName = inputs.names[i];
                p.value = inputs.values[i];
                // Set before fill runs, so a figure the model leaves alone stays NaN.
                p.volatility = p.standaloneVaR = p.marginalVaR = p.componentVaR = nan;
                p.componentShare = p.componentES = p.incrementalVaR = nan;
                fill(i, p);
                // Must follow fill, which supplies componentVaR: 25 of a VaR of 100 gives 0.25.
                p.componentShare = var != 0.0 ? p.componentVaR / var : nan;
                return p;
            }

        }

        // f.var must be final before the call, since the shares and the diversification benefit
        // are taken from it. The blocks may call fill at the same time, so it must not change
        // shared state.
        void setPositions(StandardFigures& f, const Inputs& inputs, const StandardOptions& options,
                          std::size_t grain, bool withStandalone, RowFigures fill) {
            const std::size_t n = inputs.returns.positions();
            // Copied out because the closure for rows on demand lives on inside f and must not
            // refer back to it.
            const double var = f.var;
            double undiversified = 0.0;
            if (options.rows == PositionRows::kept) {
                f.positions.resize(n);
                forEachBlock(n, grain, [&](std::size_t begin, std::size_t end) {
                    for (std::size_t i = begin; i < end; ++i)
                        f.positions[i] = positionRow(inputs, i, var, fill);
                });
                // Added up after the blocks have finished, in position order, so the total does
                // not depend on the split. The other branch adds in the same order.
                if (withStandalone)
                    for (const StandardPosition& p : f.positions)
                        undiversified += p.standaloneVaR;
            } else {
                if (withStandalone) {
                    // the rows made once here for their standalone VaRs alone, a wave at a time
                    constexpr std::size_t wave = std::size_t(1) << 12;
                    std::vector<double> standalone(std::min(n, wave));
                    // Holds at most 4096 numbers at a time instead of one per position: 10000
                    // positions go in waves of 4096, 4096 and 1808.
                    for (std::size_t first = 0; first < n; first += wave) {
                        const std::size_t count = std::min(wave, n - first);
                        forEachBlock(count, grain, [&](std::size_t begin, std::size_t end) {
                            for (std::size_t i = begin; i < end; ++i)
                                standalone[i] =
                                    positionRow(inputs, first + i, var, fill).standaloneVaR;
                        });
                        // Has to finish before the next wave overwrites the buffer.
                        for (std::size_t i = 0; i < count; ++i)
                            undiversified += standalone[i];
                    }
                }
                // Comes after the waves because fill is moved away here. The inputs are captured
                // by reference, the VaR by value.
                f.onDemand = PositionsOnDemand{
                    n, [&inputs, var, fill = std::move(fill)](std::size_t i) {
                        return positionRow(inputs, i, var, fill);
                    }};
            }
            // Without standalone VaRs both fields keep what f already held. With standalone VaRs
            // of 60 and 90 and a VaR of 120, the benefit is 30.
            if (withStandalone) {
                f.undiversifiedVaR = undiversified;
                f.diversificationBenefit = undiversified - f.var;
            }
        }

        double kthLargest(std::vector<double>& values, std::size_t k) {
            // A rank of 0 would put the iterator before the start of the vector, and the test also
            // refuses an empty vector.
            QL_REQUIRE(k >= 1 && k <= values.size(),
                       "rank " << k << " of " << values.size() << " values");
            const auto at = values.begin() + static_cast<std::ptrdiff_t>(k - 1);
            // Reorders the caller's vector, so its time order is lost. Equal values each take a
            // rank: for 9, 9, 5 the second largest is 9.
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
            // Needs n of at least 2, as one value gives 0 / 0. For 1, 2, 3, 4 the squares add up
            // to 5, and the root of 5 / 3 is about 1.291.
            return std::sqrt(squares / (static_cast<double>(n) - 1.0));
        }

    }

}
