// The standard figures beyond the closed forms: the tail count, the Euler
// sums and exact gradients on random books, the backtest against fits of
// each window on its own, Kupiec's test and the zones, and bad options.

#include <calculator/standard.hpp>
#include <calculator/standardmodels.hpp>

#include <ql/errors.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace quorvex;

namespace {

    //! n positions, long and short, over N correlated, skewed returns
    Inputs randomBook(std::size_t n, std::size_t N, unsigned seed, double percent = 99.0) {
        // A fixed seed makes a failing book repeatable. The standard fixes the output of mt19937
        // but not that of the distributions, so another standard library may build other books,
        // and a test here must hold for whatever book is drawn.
        std::mt19937 generator(seed);
        std::normal_distribution<double> normal(0.0, 0.01);
        std::uniform_real_distribution<double> value(-500.0, 1000.0);
        Inputs in;
        in.returns = ReturnMatrix(n, N);
        std::vector<double> market(N);
        // The absolute value adds a one-sided term, which skews the factor to the right. Without
        // it the sample skewness would be mere noise around zero and the Cornish-Fisher model
        // would differ little from the parametric one.
        for (double& m : market)
            m = normal(generator) + 0.5 * std::abs(normal(generator)); // skewed common factor
        for (std::size_t i = 0; i < n; ++i) {
            in.names.push_back("P" + std::to_string(i));
            in.values.push_back(value(generator));
            // The shared market term correlates the rows, while each row's own draw keeps them
            // from being multiples of one another.
            for (std::size_t t = 0; t < N; ++t)
                in.returns(i, t) = 0.8 * market[t] + normal(generator) + 0.001;
        }
        in.holdingPeriod = 10.0;
        in.confidenceLevel = percent;
        return in;
    }

    // Fields not set here keep the defaults of StandardOptions; tests that need a window, a mean
    // or another covariance set them on the returned copy.
    StandardOptions optionsOf(Model model, std::optional<double> lambda = std::nullopt) {
        StandardOptions o;
        o.model = model;
        o.ewmaLambda = lambda;
        return o;
    }

    const StandardOptions everyModel[] = {
        optionsOf(Model::parametric), optionsOf(Model::parametric, 0.94),
        optionsOf(Model::historical), optionsOf(Model::cornishFisher)};

    // Of the covariance choices the label tells just the decay: shrinkage options read the same as
    // plain parametric ones in a failure message.
    std::string nameOf(const StandardOptions& o) {
        return std::string(modelName(o.model)) + (o.ewmaLambda ? " ewma" : "");
    }

    // Runs the backtest or the plain figures and turns a QuantLib error into its text. An accepted
    // call yields the marker "(no error)", which then shows up as a mismatch in the comparison; an
    // exception of another type passes through and fails the test.
    std::string errorOf(const Inputs& in, const StandardOptions& o, bool test) {
        try {
            if (test)
                backtest(in, o);
            else
                standardFigures(in, o);
        } catch (const QuantLib::Error& e) {
            return e.what();
        }
        return "(no error)";
    }

}

// The expected k is the tail share of N rounded up, and at least 1 here: 250 returns at 99 % give
// 2.5 and so 3, and 3 returns give 0.03 and so 1. For 1000 at 99.9 % the share is exactly 1, but 1
// - 0.999 in doubles is slightly above 0.001, so a bare ceiling of the product would give 2.
TEST(TailCount, RoundingNeverPushesAWholeNumberUp) {
    struct Case {
        std::size_t N;
        double percent;
        std::size_t k;
    };
    const Case cases[] = {{100, 99.0, 1}, {1000, 99.0, 10}, {1000, 99.9, 1}, {250, 99.0, 3},
                          {250, 97.5, 7}, {40, 97.5, 1},    {200, 99.5, 1},  {20, 95.0, 1},
                          {3, 99.0, 1},   {10, 80.0, 2},    {10, 50.0, 5},   {999, 99.0, 10},
                          {300, 99.9, 1}, {100, 90.0, 10},  {7, 10.0, 7}};
    for (const Case& c : cases)
        EXPECT_EQ(standard::tailCount(c.N, c.percent), c.k) << c.N << " at " << c.percent;
}

// The components must sum to the total they split, whatever the model, level or book. Tolerances
// are relative to the total, as the size of the figures changes with the random values.
TEST(StandardModels, ComponentsAddUpAndShortfallCoversTheVaR) {
    for (unsigned seed = 1; seed <= 5; ++seed) {
        for (const double percent : {90.0, 97.5, 99.0}) {
            const Inputs in = randomBook(7, 120, seed, percent);
            for (const StandardOptions& o : everyModel) {
                const StandardFigures f = standardFigures(in, o);
                double components = 0.0, shares = 0.0, componentES = 0.0;
                for (const StandardPosition& p : f.positions) {
                    components += p.componentVaR;
                    shares += p.componentShare;
                    componentES += p.componentES;
                }
                const std::string what = nameOf(o) + " at " + std::to_string(percent);
                EXPECT_NEAR(components, f.var, 1e-12 * std::abs(f.var)) << what;
                EXPECT_NEAR(shares, 1.0, 1e-12) << what;
                // Additive shortfall components are checked for the parametric and historical
                // models; nothing is claimed here about the Cornish-Fisher ones.
                if (o.model != Model::cornishFisher) {
                    EXPECT_NEAR(componentES, f.expectedShortfall,
                                1e-12 * std::abs(f.expectedShortfall))
                        << what;
                }
                // For a normal distribution the mean loss beyond a quantile is larger than the
                // quantile: at 99 % about 2.67 against 2.33 standard deviations.
                if (o.model == Model::parametric) {
                    EXPECT_GE(f.expectedShortfall, f.var) << what;
                }
                EXPECT_EQ(f.observations, 120u);
            }
        }
    }
}

TEST(StandardModels, RowsOnDemandAreTheKeptRowsToTheBit) {
    // the same bits, or both NaN
    const auto same = [](double a, double b) {
        // Comparing bytes tells 0.0 from -0.0, which == would not. The second half accepts two
        // NaNs whose sign or payload bits differ.
        return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
    };
    Inputs gap = randomBook(9, 40, 3);
    gap.returns(4, 7) = std::numeric_limits<double>::quiet_NaN(); // historical: no ranks
    const Inputs books[] = {randomBook(9, 40, 2), gap};
    // The four shared cases plus two with the mean switched on, each run on both books.
    std::vector<StandardOptions> cases(std::begin(everyModel), std::end(everyModel));
    StandardOptions o = optionsOf(Model::parametric);
    o.covariance = Covariance::shrinkage;
    o.mean = true;
    cases.push_back(o);
    // Assigning fresh options drops the shrinkage covariance of the previous case, which would
    // otherwise carry over.
    o = optionsOf(Model::cornishFisher);
    o.mean = true;
    cases.push_back(o);
    for (const Inputs& in : books) {
        for (const StandardOptions& options : cases) {
            SCOPED_TRACE(nameOf(options));
            const StandardFigures kept = standardFigures(in, options);
            StandardOptions asked = options;
            // The way rows are delivered is the one option that differs between the two runs, so a
            // differing bit can come from nothing else in the options.
            asked.rows = PositionRows::onDemand;
            const StandardFigures computed = standardFigures(in, asked);
            ASSERT_TRUE(computed.onDemand);
            EXPECT_TRUE(computed.positions.empty());
            // The count has to come from positionCount(), since the vector of positions stays
            // empty when rows are computed on demand.
            ASSERT_EQ(positionCount(computed), kept.positions.size());
            EXPECT_TRUE(same(computed.undiversifiedVaR, kept.undiversifiedVaR));
            EXPECT_TRUE(same(computed.diversificationBenefit, kept.diversificationBenefit));
            for (std::size_t i = 0; i < kept.positions.size(); ++i) {
                // The & belongs to b alone: a is a row computed by this call, b refers to the kept
                // row.
                const StandardPosition a = positionFigures(computed, i), &b = kept.positions[i];
                EXPECT_EQ(a.productName, b.productName);
                // A list of member pointers needs one common type, so it can hold just the double
                // fields; a figure added to StandardPosition is compared only once it is listed
                // here.
                for (const auto field :
                     {&StandardPosition::value, &StandardPosition::volatility,
                      &StandardPosition::standaloneVaR, &StandardPosition::marginalVaR,
                      &StandardPosition::componentVaR, &StandardPosition::componentShare,
                      &StandardPosition::componentES, &StandardPosition::incrementalVaR})
                    EXPECT_TRUE(same(a.*field, b.*field)) << "position " << i;
            }
        }
    }
    // rows of converted returns would need a copy of them: those are kept
    StandardOptions arithmetic = optionsOf(Model::historical);
    arithmetic.returns = Returns::arithmetic;
    arithmetic.rows = PositionRows::onDemand;
    const StandardFigures f = standardFigures(books[0], arithmetic);
    // The request for rows on demand is not an error in this case: the result reports onDemand as
    // false and carries all nine rows.
    EXPECT_FALSE(f.onDemand);
    EXPECT_EQ(f.positions.size(), 9u);
    arithmetic.allModels = true;
    for (const StandardFigures& model : standardModels(books[0], arithmetic))
        EXPECT_EQ(model.positions.size(), 9u) << figuresName(model);
}

TEST(StandardModels, MarginalVaRIsTheGradientOfTheVaR) {
    // central differences in each value against the exact marginal figures
    const Inputs in = randomBook(5, 200, 7, 97.5);
    // The historical model is not in this list. Its VaR rests on the order of the observations,
    // and a step in a value can change that order.
    for (const StandardOptions& o :
         {optionsOf(Model::parametric), optionsOf(Model::parametric, 0.9),
          optionsOf(Model::cornishFisher)}) {
        const StandardFigures f = standardFigures(in, o);
        for (std::size_t i = 0; i < in.values.size(); ++i) {
            // The step scales with the position: a value of 500 is moved by 0.05 each way and the
            // difference divided by 0.1. The error of a central difference shrinks with the square
            // of the step, which leaves room under the 1e-6 tolerance. A value of zero would make
            // the step zero and the slope 0 / 0.
            const double h = 1e-4 * std::abs(in.values[i]);
            Inputs up = in, down = in;
            up.values[i] += h;
            down.values[i] -= h;
            const double slope =
                (standardFigures(up, o).var - standardFigures(down, o).var) / (2.0 * h);
            EXPECT_NEAR(f.positions[i].marginalVaR, slope, 1e-6 * std::abs(slope))
                << nameOf(o) << ", position " << i;
        }
    }
}

TEST(StandardModels, IncrementalVaRIsTheVaRLessTheVaRWithoutThePosition) {
    const Inputs in = randomBook(6, 150, 3);
    for (const StandardOptions& o :
         {optionsOf(Model::parametric), optionsOf(Model::parametric, 0.97),
          optionsOf(Model::historical)}) {
        const StandardFigures f = standardFigures(in, o);
        for (std::size_t i = 0; i < in.values.size(); ++i) {
            Inputs without = in;
            // Zeroing the value instead of removing the row takes the position out of the
            // portfolio's profit and loss while names, values and returns keep matching sizes.
            without.values[i] = 0.0;
            const double expected = f.var - standardFigures(without, o).var;
            // The tolerance is relative to the whole VaR, not to the increment: the increment is a
            // difference of two large figures and can be close to zero for a small or hedging
            // position.
            EXPECT_NEAR(f.positions[i].incrementalVaR, expected, 1e-12 * std::abs(f.var))
                << nameOf(o) << ", position " << i;
        }
    }
}

TEST(Backtest, EachFitIsTheModelOnItsWindowAlone) {
    // the rolling fits against a fit of each window's returns on their own;
    // N = 75 and W = 9 cover several refreshes of the rolling sums
    const Inputs in = randomBook(4, 75, 11, 95.0);
    const std::size_t W = 9, N = in.returns.observations();
    // Taken by value, because the window is set on the copy and everyModel is const.
    for (StandardOptions o : everyModel) {
        o.backtestWindow = W;
        const Backtest b = backtest(in, o);
        ASSERT_EQ(b.tests, N - W);
        ASSERT_EQ(b.vars.size(), b.tests);
        std::size_t exceptions = 0;
        for (std::size_t j = 0; j < b.tests; ++j) {
            // test j, oldest first, is the return at t = N - W - 1 - j (newest
            // first); its window is the W returns after it in the document
            const std::size_t t = N - W - 1 - j;
            // With N = 75 and W = 9 there are 66 tests. Test 0 has t = 65 and the window 66 to 74,
            // the oldest nine returns; test 65 has t = 0 and the window 1 to 9. The tested return
            // is never part of its own window.
            Inputs window = in;
            // The backtest sets its VaR against the loss of a single return, so the separate fit
            // needs a holding period of 1, not the 10 that randomBook sets.
            window.holdingPeriod = 1.0;
            window.returns = ReturnMatrix(in.values.size(), W);
            double pnl = 0.0;
            for (std::size_t i = 0; i < in.values.size(); ++i) {
                pnl += in.values[i] * in.returns(i, t);
                for (std::size_t u = 0; u < W; ++u)
                    window.returns(i, u) = in.returns(i, t + 1 + u);
            }
            const double var = standardFigures(window, o).var;
            // Looser than the 1e-12 used for the losses, since rolling sums gather rounding error
            // between refreshes that a fresh fit does not have.
            EXPECT_NEAR(b.vars[j], var, 1e-9 * std::abs(var)) << nameOf(o) << ", test " << j;
            EXPECT_NEAR(b.losses[j], -pnl, 1e-12 * std::abs(pnl));
            // The comparison is strict: a loss equal to the VaR is not an exception.
            exceptions += -pnl > var ? 1 : 0;
        }
        EXPECT_EQ(b.exceptions, exceptions) << nameOf(o);
        // The 0.05 belongs to the 95 % level of the book above and has to change with it: 66 tests
        // give 3.3 expected exceptions.
        EXPECT_DOUBLE_EQ(b.expectedExceptions, static_cast<double>(N - W) * 0.05);
    }
}

TEST(Backtest, KupiecAndZonesFollowTheExceptionCount) {
    // one position, W = 100 at 99 %: the VaR of a window is its largest
    // loss. Gains of 1 everywhere, and x losses that each exceed every
    // earlier one: exactly x exceptions in 250 tests.
    struct Case {
        std::size_t exceptions;
        const char* zone;
    };
    const std::size_t W = 100, tests = 250, N = W + tests;
    // The counts sit on both sides of each zone border, 4 and 5, then 9 and 10; zero also covers
    // the p-value without any exception.
    for (const Case& c : {Case{0, "green"}, Case{2, "green"}, Case{4, "green"}, Case{5, "yellow"},
                          Case{9, "yellow"}, Case{10, "red"}}) {
        Inputs in;
        in.names = {"P"};
        in.values = {1.0};
        in.returns = ReturnMatrix(1, N, 0.01);
        in.holdingPeriod = 1.0;
        in.confidenceLevel = 99.0;
        for (std::size_t e = 0; e < c.exceptions; ++e) {
            // The first loss falls at time 110, which is index 239 counted from the newest, and
            // the tenth at 317, index 32. Losses grow as 1, 2, 3, so each tops those still in its
            // window. At most eleven fit into the 350 returns; a twelfth would land at 363 and
            // wrap the unsigned index.
            const std::size_t time = W + 10 + 23 * e; // oldest first
            in.returns(0, N - 1 - time) = -(1.0 + static_cast<double>(e));
        }
        StandardOptions o = optionsOf(Model::historical);
        o.backtestWindow = W;
        const Backtest b = backtest(in, o);
        EXPECT_EQ(b.tests, tests);
        EXPECT_EQ(b.exceptions, c.exceptions);
        EXPECT_EQ(b.zone, c.zone) << c.exceptions << " exceptions";
        // with one degree of freedom the chi-square tail is erfc(sqrt(LR / 2))
        const double n = static_cast<double>(tests), x = static_cast<double>(c.exceptions);
        // Kupiec's likelihood ratio compares the expected rate of 1 % with the observed x / n. For
        // x = 5 it comes to about 1.96 and a p-value near 0.16; for x = 0 to about 5.03 and 0.025.
        // The 0.99 and 0.01 follow the confidence level set above.
        double lr = -2.0 * ((n - x) * std::log(0.99) + x * std::log(0.01)) +
                    2.0 * (n - x) * std::log(1.0 - x / n);
        // At x = 0 the term would be 0 times minus infinity, a NaN; its limit is zero, so it is
        // left out.
        if (x > 0)
            lr += 2.0 * x * std::log(x / n);
        // QuantLib's chi-square distribution function is good to about 3e-8
        EXPECT_NEAR(b.kupiecPValue, std::erfc(std::sqrt(lr / 2.0)), 1e-7) << c.exceptions;
    }
}

TEST(StandardModels, OptionsThatDoNotFitTheInputsAreRefused) {
    const Inputs in = randomBook(2, 10, 1);
    StandardOptions ewmaHistorical = optionsOf(Model::historical, 0.94);
    // A decay of exactly 1 tests the excluded end of the range. The window of 5 fits the ten
    // returns, so the backtest has nothing but the decay to refuse.
    StandardOptions badLambda = optionsOf(Model::parametric, 1.0);
    badLambda.backtestWindow = 5;
    StandardOptions longWindow = optionsOf(Model::parametric);
    // A window as long as the history would leave no return to test.
    longWindow.backtestWindow = 10;
    StandardOptions shortWindow = optionsOf(Model::historical);
    shortWindow.backtestWindow = 1;
    Inputs level = in;
    level.confidenceLevel = 100.0;
    Inputs oneReturn = in;
    // Two rows are kept to match the names and values, so the number of returns is the one thing
    // wrong.
    oneReturn.returns = ReturnMatrix(2, 1);
    Inputs missingValue = in;
    missingValue.values.pop_back();

    struct Case {
        const Inputs* inputs;
        StandardOptions options;
        bool test;
        std::string message;
    };
    // The cases point to the inputs above instead of copying them, and each message is compared
    // whole, so rewording an error means changing it here too.
    const Case cases[] = {
        {&in, ewmaHistorical, false,
         "the EWMA covariance is for the parametric model, not historical"},
        {&in, badLambda, false, "the EWMA decay must lie strictly between 0 and 1, 1 given"},
        {&in, badLambda, true, "the EWMA decay must lie strictly between 0 and 1, 1 given"},
        {&in, longWindow, true,
         "the backtest window must hold at least 2 returns and fewer than the 10 returns of the "
         "history, 10 given"},
        {&in, shortWindow, true,
         "the backtest window must hold at least 2 returns and fewer than the 10 returns of the "
         "history, 1 given"},
        {&level, optionsOf(Model::historical), false,
         "the confidence level must lie strictly between 0 and 100 percent, 100 given"},
        {&oneReturn, optionsOf(Model::parametric), false,
         "the standard figures need at least 2 returns, 1 given"},
        {&missingValue, optionsOf(Model::parametric), false,
         "the standard figures need one name and one value per row of returns: 2 names, 1 "
         "values, 2 rows"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(errorOf(*c.inputs, c.options, c.test), c.message);
}

TEST(StandardModels, NamesRoundTrip) {
    for (const Model m : {Model::parametric, Model::historical, Model::cornishFisher})
        EXPECT_EQ(modelFromName(modelName(m)), m);
    // Names are matched with their case, and an unknown one gives an empty result instead of an
    // error.
    EXPECT_FALSE(modelFromName("Parametric"));
    EXPECT_EQ(covarianceName(Covariance::ewma), "ewma");
}
