// The conventions of the standard figures beyond the defaults: the exact
// normal quantile, the mean, arithmetic returns, the historical quantile
// and tail rules, the modified ES, the shrinkage covariance, the test
// period, Christoffersen's tests, the zone's minimum and every model at
// once; closed forms on small books, Euler sums and gradients on random
// ones, and the options each model refuses.

#include <calculator/normalquantile.hpp>
#include <calculator/pool.hpp>
#include <calculator/standard.hpp>
#include <calculator/standardmodels.hpp>

#include <ql/errors.hpp>
#include <ql/math/distributions/normaldistribution.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace quorvex;

namespace {

    // Builds a book from literal rows, one row of returns per position. The width of the matrix
    // comes from the first row, so there must be at least one row, none longer than the first, and
    // a value for each. Column 0 is the newest observation, which matters to the backtests but not
    // to the equally weighted figures. The defaults, one day at 99 %, keep the holding period out
    // of the expected numbers.
    Inputs book(const std::vector<double>& values, const std::vector<std::vector<double>>& rows,
                double T = 1.0, double percent = 99.0) {
        Inputs in;
        in.returns = ReturnMatrix(rows.size(), rows.front().size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            in.names.push_back("P" + std::to_string(i + 1));
            in.values.push_back(values[i]);
            for (std::size_t t = 0; t < rows[i].size(); ++t)
                in.returns(i, t) = rows[i][t];
        }
        in.holdingPeriod = T;
        in.confidenceLevel = percent;
        return in;
    }

    //! n positions, long and short, over N correlated, skewed returns of nonzero mean
    Inputs randomBook(std::size_t n, std::size_t N, unsigned seed, double percent = 99.0) {
        // A fixed seed makes each book repeatable from run to run. Adding, removing or reordering
        // a draw changes the whole book, since the market, the values and the returns come from
        // one generator.
        std::mt19937 generator(seed);
        std::normal_distribution<double> normal(0.0, 0.01);
        std::uniform_real_distribution<double> value(-500.0, 1000.0);
        Inputs in;
        in.returns = ReturnMatrix(n, N);
        std::vector<double> market(N);
        // Adding half the absolute value of a second normal skews the market factor and lifts its
        // mean above zero. A symmetric factor would leave the skewness terms of Cornish-Fisher
        // close to untested.
        for (double& m : market)
            m = normal(generator) + 0.5 * std::abs(normal(generator));
        for (std::size_t i = 0; i < n; ++i) {
            in.names.push_back("P" + std::to_string(i));
            in.values.push_back(value(generator));
            // The shared market term correlates the positions, so covariances count and not just
            // variances. The constant 0.001 adds to the nonzero mean, without which the mean
            // adjustment would change little.
            for (std::size_t t = 0; t < N; ++t)
                in.returns(i, t) = 0.8 * market[t] + normal(generator) + 0.001;
        }
        // Ten days rather than one, so that a mean scaled by T and a deviation scaled by sqrt(T)
        // cannot be confused; at T = 1 both factors are 1.
        in.holdingPeriod = 10.0;
        in.confidenceLevel = percent;
        return in;
    }

    // Tolerance for the closed forms: relative 1e-12 for expected figures above 1 in size and
    // absolute 1e-12 below. An expected 1.6 thus allows 1.6e-12, while an expected 0.6 or 0 still
    // allows 1e-12 instead of shrinking towards exact equality.
    double relative(double expected) {
        return 1e-12 * std::max(1.0, std::abs(expected));
    }

    // Sets the model and leaves the other options at their defaults, so a test states just the
    // conventions it changes.
    StandardOptions with(Model model) {
        StandardOptions o;
        o.model = model;
        return o;
    }

    //! the named option sets that the Euler and gradient checks go through
    struct Named {
        std::string name;
        StandardOptions options;
    };

    // One options object is changed step by step and copied into the list, so an entry inherits
    // what was set before it until the next call of with() starts afresh. "EWMA, mean" has the
    // mean from the entry above it, for instance. An entry inserted in the middle takes on, and
    // passes on, such settings. The combinations must be ones the models accept: the mean with the
    // historical model, say, would throw.
    std::vector<Named> everyConvention() {
        std::vector<Named> all;
        StandardOptions o = with(Model::parametric);
        o.mean = true;
        all.push_back({"parametric, mean", o});
        o.ewmaLambda = 0.94;
        all.push_back({"EWMA, mean", o});
        o = with(Model::parametric);
        o.covariance = Covariance::shrinkage;
        all.push_back({"parametric, shrinkage", o});
        o.returns = Returns::arithmetic;
        all.push_back({"parametric, shrinkage, arithmetic", o});
        o = with(Model::cornishFisher);
        all.push_back({"Cornish-Fisher", o});
        o.mean = true;
        o.returns = Returns::arithmetic;
        all.push_back({"Cornish-Fisher, mean, arithmetic", o});
        o = with(Model::historical);
        o.quantile = QuantileRule::interpolated;
        all.push_back({"historical, interpolated", o});
        o.esTail = TailRule::fractional;
        o.returns = Returns::arithmetic;
        all.push_back({"historical, interpolated, fractional, arithmetic", o});
        return all;
    }

    // Turns a refusal into its message, so that a test can compare the whole text. The flag picks
    // the entry point, because some options are checked against the history by the backtest. Only
    // QuantLib's error is caught, so another exception still fails the test by itself, and a call
    // that goes through returns a text that matches no expected message.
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

    // The four returns have mean zero and squares adding up to 10 a^2, so the sample deviation,
    // with divisor 4 - 1, is s = sqrt(10 a^2 / 3), about 0.01826. The largest loss is 2a, and the
    // symmetry leaves no skewness.
    const double a = 0.01;
    const std::vector<double> swing{a, -a, 2 * a, -2 * a};
    const double s = std::sqrt(10.0 * a * a / 3.0);

}

TEST(NormalQuantile, MatchesThirtyDigitReferences) {
    // Phi^-1 of the double nearest each p, computed with mpmath at 60 digits
    // (Newton on erfc from mpmath's erfinv) and given to 30
    struct Case {
        double p;
        double quantile;
    };
    // The references belong to the doubles and not to the decimals as written, so the two tails do
    // not mirror each other: those for 1e-10 and 0.9999999999 differ by about 1.3e-8 in size,
    // because doubles near 1 are far coarser than near 0. A new case needs its reference computed
    // from the double too.
    const Case cases[] = {
        {0.5000001, 0.000000250662827331164830116188841284},
        {0.51, 0.0250689082587110580326916255394},
        {0.6, 0.253347103135799741324688691772},
        {0.75, 0.674489750196081743202227014541},
        {0.9, 1.28155156554460059348744828852},
        {0.95, 1.64485362695147228427631560354},
        {0.975, 1.95996398454005385560443064983},
        {0.99, 2.32634787404084076763718923689},
        {0.995, 2.5758293035489004538574826715},
        {0.999, 3.09023230616781327775820233256},
        {0.9999, 3.71901648545570838672275941534},
        {0.999999, 4.75342430881708776568809703068},
        {0.9999999999, 6.36134088969742186415544178743},
        {0.9999999999999998, 8.12589066470190685850799245306},
        {0.01, -2.32634787404084109307509639163},
        {0.025, -1.95996398454005421177958419423},
        {0.05, -1.64485362695147268795212807646},
        {1e-10, -6.36134090240405619910039694879},
    };
    for (const Case& c : cases) {
        // The spacing of doubles at the reference, taken on its absolute value so that negative
        // quantiles get the same positive step. It scales the tolerance to two units in the last
        // place, both for the result near 2.5e-7 and for the one near 8.
        const double ulp = std::nextafter(std::abs(c.quantile), 1e300) - std::abs(c.quantile);
        EXPECT_NEAR(normalQuantile(c.p), c.quantile, 2.0 * ulp) << "p = " << c.p;
    }
    // the result document's quantile is the approximation, about 1e-9 off
    EXPECT_GT(std::abs(QuantLib::InverseCumulativeNormal()(0.95) / 1.64485362695147228 - 1.0),
              1e-10);
    // The quantile is infinite at 0 and 1 and undefined outside. NaN needs its own case because
    // its comparisons are all false: a check of the form p <= 0 || p >= 1 would let it through.
    for (const double p : {0.0, 1.0, -0.5, std::numeric_limits<double>::quiet_NaN()})
        EXPECT_THROW(normalQuantile(p), QuantLib::Error) << p;
}

TEST(Conventions, ClosedForms) {
    // The tail factor phi(z) / (1 - p) is the expected shortfall of a standard normal, about 2.665
    // at 99 % against the quantile's 2.326. The normal ES below is the deviation times this
    // factor.
    const double z = normalQuantile(0.99), tail = QuantLib::NormalDistribution()(z) / 0.01;
    const double mu = 0.002;
    std::vector<double> shifted = swing;
    // A constant shift moves the mean to mu and leaves the deviation, skewness and kurtosis of the
    // swing as they were, so s and k still hold for the shifted series.
    for (double& r : shifted)
        r += mu;
    // Cornish-Fisher on a symmetric series: no skewness, excess kurtosis 8.5 / 6.25 - 3,
    // and the Edgeworth tail E_G = -phi(g) (1 + k (g^4 - 2 g^2 - 1) / 24) / (1 - p)
    const double q = -z, k = 8.5 / 6.25 - 3.0, g = q + (q * q * q - 3.0 * q) * k / 24.0;
    const double eg = -QuantLib::NormalDistribution()(g) *
                      (1.0 + k * (g * g * g * g - 2.0 * g * g - 1.0) / 24.0) / 0.01;
    // arithmetic returns of the swing, their mean and sample deviation
    double arithmeticMean = 0.0, arithmeticSquares = 0.0;
    // The inputs are log returns, and expm1(r) = exp(r) - 1 is the arithmetic return of each.
    // Their mean is no longer zero, about 0.000125, so the deviation has to be taken around it.
    for (const double r : swing)
        arithmeticMean += std::expm1(r) / 4.0;
    for (const double r : swing)
        arithmeticSquares += (std::expm1(r) - arithmeticMean) * (std::expm1(r) - arithmeticMean);
    const double arithmeticDeviation = std::sqrt(arithmeticSquares / 3.0);

    // the interpolated quantile: book losses 1, -1, 2, -4, 3 at 90 % give
    // h = 4.6 between 2 (t = 2) and 3 (t = 4); P1 loses 3 and 5 there, P2 -1 and -2
    const Inputs blended =
        book({100.0, 100.0}, {{-0.01, 0.02, -0.03, 0.04, -0.05}, {0.0, -0.01, 0.01, 0.0, 0.02}},
             1.0, 90.0);
    // ten losses 1 to 10 (position loss -100 r)
    std::vector<double> tenth;
    for (int l = 1; l <= 10; ++l)
        tenth.push_back(-l / 100.0);

    struct Case {
        std::string name;
        Inputs inputs;
        StandardOptions options;
        double var, es;
        std::vector<double> components, componentES;
    };
    StandardOptions mean = with(Model::parametric);
    mean.mean = true;
    StandardOptions cfMean = with(Model::cornishFisher);
    cfMean.mean = true;
    StandardOptions arithmetic = with(Model::parametric);
    arithmetic.returns = Returns::arithmetic;
    StandardOptions arithmeticHistorical = with(Model::historical);
    arithmeticHistorical.returns = Returns::arithmetic;
    StandardOptions interpolated = with(Model::historical);
    interpolated.quantile = QuantileRule::interpolated;
    StandardOptions fractional = with(Model::historical);
    fractional.esTail = TailRule::fractional;

    // With T = 4 the mean scales by T and the deviation by sqrt(T) = 2. The mean enters with a
    // minus sign, as an expected gain lowers the loss: the VaR is -0.8 + 8.49, about 7.69.
    const double meanVaR = -4.0 * 100.0 * mu + 2.0 * z * 100.0 * s;
    const double meanES = -4.0 * 100.0 * mu + 2.0 * 100.0 * s * tail;
    const double cfVaR = -4.0 * 100.0 * mu - 2.0 * g * 100.0 * s;
    const double cfES = -4.0 * 100.0 * mu - 2.0 * eg * 100.0 * s;
    const double aVaR = z * 100.0 * arithmeticDeviation, aES = 100.0 * arithmeticDeviation * tail;
    // The historical loss is revalued before it is scaled: the worst log return -2a costs 100 (1 -
    // exp(-0.02)) = 1.980, times sqrt(4) = 3.960. Four observations at 99 % leave one loss in the
    // tail, so the VaR and the ES are the same number.
    const double hVaR = -2.0 * 100.0 * std::expm1(-2.0 * a);
    // In the fractional cases a = N (1 - p) is the tail's size in observations, and the VaR is the
    // loss of rank a, rounded up, counted from the largest. For a = 2.5 that is the third largest,
    // 8, which enters the ES with weight one half: (10 + 9 + 4) / 2.5 = 9.2. For a = 2 it is 9,
    // and for a = 0.5 both figures are the largest loss. With one position the component equals
    // the total.
    const Case cases[] = {
        {"mean, parametric",
         book({100.0}, {shifted}, 4.0),
         mean,
         meanVaR,
         meanES,
         {meanVaR},
         {meanES}},
        {"mean, Cornish-Fisher",
         book({100.0}, {shifted}, 4.0),
         cfMean,
         cfVaR,
         cfES,
         {cfVaR},
         {cfES}},
        {"arithmetic, parametric", book({100.0}, {swing}), arithmetic, aVaR, aES, {aVaR}, {aES}},
        {"arithmetic, historical",
         book({100.0}, {swing}, 4.0),
         arithmeticHistorical,
         hVaR,
         hVaR,
         {hVaR},
         {hVaR}},
        {"interpolated quantile", blended, interpolated, 2.6, 3.0, {4.2, -1.6}, {5.0, -2.0}},
        {"fractional tail, a = 2.5",
         book({100.0}, {tenth}, 1.0, 75.0),
         fractional,
         8.0,
         (10.0 + 9.0 + 0.5 * 8.0) / 2.5,
         {8.0},
         {(10.0 + 9.0 + 0.5 * 8.0) / 2.5}},
        {"fractional tail, a = 2, as the whole one",
         book({100.0}, {tenth}, 1.0, 80.0),
         fractional,
         9.0,
         (10.0 + 9.0) / 2.0,
         {9.0},
         {9.5}},
        {"fractional tail, a = 0.5",
         book({100.0}, {tenth}, 1.0, 95.0),
         fractional,
         10.0,
         10.0,
         {10.0},
         {10.0}},
    };
    for (const Case& c : cases) {
        const StandardFigures f = standardFigures(c.inputs, c.options);
        EXPECT_NEAR(f.var, c.var, relative(c.var)) << c.name;
        EXPECT_NEAR(f.expectedShortfall, c.es, relative(c.es)) << c.name;
        // The assertion leaves the test on a mismatch, which keeps the indexing below within both
        // vectors.
        ASSERT_EQ(f.positions.size(), c.components.size()) << c.name;
        for (std::size_t i = 0; i < c.components.size(); ++i) {
            EXPECT_NEAR(f.positions[i].componentVaR, c.components[i], relative(c.components[i]))
                << c.name << ", position " << i + 1;
            EXPECT_NEAR(f.positions[i].componentES, c.componentES[i], relative(c.componentES[i]))
                << c.name << ", position " << i + 1;
        }
    }
    // the interpolated quantile's standalone and incremental figures: P1 alone
    // blends 3 and 5, P2 alone 0 and 1
    const StandardFigures f = standardFigures(blended, interpolated);
    EXPECT_NEAR(f.positions[0].standaloneVaR, 4.2, 1e-12);
    EXPECT_NEAR(f.positions[1].standaloneVaR, 0.6, 1e-12);
    // An incremental figure is the book's VaR less the VaR of the book without the position.
    // Leaving P1 out leaves P2's 0.6, so P1 adds 2.0; leaving P2 out leaves 4.2, so P2 adds -1.6,
    // the mark of a hedge.
    EXPECT_NEAR(f.positions[0].incrementalVaR, 2.6 - 0.6, 1e-12);
    EXPECT_NEAR(f.positions[1].incrementalVaR, 2.6 - 4.2, 1e-12);
}

// The figures are homogeneous of degree one in the position values, so by Euler's theorem the
// components, value times derivative, must sum to the total. This holds for the historical model
// as well, where the components are losses on the chosen days.
TEST(Conventions, ComponentsAddUpToTheVaRAndTheES) {
    for (unsigned seed = 1; seed <= 3; ++seed) {
        // With 150 observations the levels give tails of 15, 3.75 and 1.5 observations, so the
        // fractional rule is tried with a whole tail and with two broken ones.
        for (const double percent : {90.0, 97.5, 99.0}) {
            const Inputs in = randomBook(7, 150, seed, percent);
            for (const Named& c : everyConvention()) {
                const StandardFigures f = standardFigures(in, c.options);
                double components = 0.0, componentES = 0.0;
                for (const StandardPosition& p : f.positions) {
                    components += p.componentVaR;
                    componentES += p.componentES;
                }
                const std::string what = c.name + " at " + std::to_string(percent);
                EXPECT_NEAR(components, f.var, 1e-12 * std::abs(f.var)) << what;
                EXPECT_NEAR(componentES, f.expectedShortfall, 1e-12 * std::abs(f.expectedShortfall))
                    << what;
            }
        }
    }
}

TEST(Conventions, MarginalFiguresAreTheGradients) {
    // central differences in each value of the VaR and (for the moment
    // models) of the ES against v_i times the marginal figures
    const Inputs in = randomBook(5, 200, 7, 97.5);
    for (const Named& c : everyConvention()) {
        // The historical VaR is piecewise linear in the values: a small bump may change which
        // observation sets the quantile, and a difference across such a kink is no derivative. Its
        // components are covered by the sums above.
        if (c.options.model == Model::historical)
            continue;
        const StandardFigures f = standardFigures(in, c.options);
        for (std::size_t i = 0; i < in.values.size(); ++i) {
            // The step follows the size of the position, 0.01 % of it, so large and small
            // positions get a like balance between truncation and rounding error. Central
            // differences cancel the second-order term, which is what lets 1e-6 suffice.
            const double v = in.values[i], h = 1e-4 * std::abs(v);
            Inputs up = in, down = in;
            up.values[i] += h;
            down.values[i] -= h;
            const StandardFigures fu = standardFigures(up, c.options);
            const StandardFigures fd = standardFigures(down, c.options);
            const double byVaR = (fu.var - fd.var) / (2.0 * h);
            const double byES = (fu.expectedShortfall - fd.expectedShortfall) / (2.0 * h);
            EXPECT_NEAR(f.positions[i].marginalVaR, byVaR, 1e-6 * std::abs(byVaR))
                << c.name << ", position " << i;
            // The ES has its derivative checked through the component, hence the factor v:
            // component = value times derivative. The VaR is checked through the marginal figure
            // directly.
            EXPECT_NEAR(f.positions[i].componentES, v * byES, 1e-6 * std::abs(v * byES))
                << c.name << ", position " << i;
        }
    }
}

TEST(Conventions, ShrinkageAgreesWithTheCovarianceMatrix) {
    // Ledoit-Wolf from the n x n matrices, which the figures never form. The
    // Gram matrix runs along the shorter side: 7 positions fill part of a
    // group of four, 70 observations of 80 positions and 70 positions of 80
    // observations each cross a tile, and a book has more positions than
    // observations
    for (const auto& [n, N] : {std::pair<std::size_t, std::size_t>{7, 70}, {80, 70}, {70, 80},
                               {12, 5}, {1, 9}}) {
        const Inputs in = randomBook(n, N, 5, 99.0);
        const std::vector<double> mu = standard::meanReturns(in);
        const double Nd = static_cast<double>(N), nd = static_cast<double>(n);
        std::vector<std::vector<double>> S(n, std::vector<double>(n, 0.0));
        // The divisor here is N and not N - 1: the Ledoit-Wolf terms below are defined with it,
        // and so is the volatility expected from the shrunk matrix. The closed forms for the
        // sample covariance above divide by N - 1.
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < n; ++j)
                for (std::size_t t = 0; t < N; ++t)
                    S[i][j] += (in.returns(i, t) - mu[i]) * (in.returns(j, t) - mu[j]) / Nd;
        double m = 0.0;
        for (std::size_t i = 0; i < n; ++i)
            m += S[i][i] / nd;
        // d2 is the squared distance of S from its target, m times the identity, and b2 the
        // estimated sampling error of S. Both norms are divided by n, which must be done alike in
        // the two, since only their ratio counts.
        double d2 = 0.0, b2 = 0.0;
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < n; ++j)
                d2 += (S[i][j] - (i == j ? m : 0.0)) * (S[i][j] - (i == j ? m : 0.0)) / nd;
        for (std::size_t t = 0; t < N; ++t)
            for (std::size_t i = 0; i < n; ++i)
                for (std::size_t j = 0; j < n; ++j) {
                    // One observation's outer product less the average of them all. Its squares
                    // summed over i, j and t, divided by n N^2, give b2.
                    const double e =
                        (in.returns(i, t) - mu[i]) * (in.returns(j, t) - mu[j]) - S[i][j];
                    b2 += e * e / (nd * Nd * Nd);
                }
        // Capping b2 at d2 keeps the intensity between 0 and 1. The guard handles a matrix that
        // already equals its target, where the quotient would be 0 / 0.
        const double intensity = d2 > 0.0 ? std::min(b2, d2) / d2 : 0.0;
        double variance = 0.0;
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < n; ++j)
                variance += in.values[i] * in.values[j] *
                            ((1.0 - intensity) * S[i][j] + (i == j ? intensity * m : 0.0));
        StandardOptions o;
        o.covariance = Covariance::shrinkage;
        const StandardFigures f = standardFigures(in, o);
        const std::string what = std::to_string(n) + " x " + std::to_string(N);
        // The intensity is optional, so it has to be present before it is read below; the
        // assertion stops the test otherwise.
        ASSERT_TRUE(f.shrinkageIntensity) << what;
        EXPECT_NEAR(*f.shrinkageIntensity, intensity, 1e-10) << what;
        EXPECT_EQ(f.covariance, Covariance::shrinkage);
        // The root of 10 is the holding period of randomBook, and the expected VaR has no mean
        // term because the options leave the mean adjustment off.
        const double var = std::sqrt(10.0) * normalQuantile(0.99) * std::sqrt(variance);
        EXPECT_NEAR(f.var, var, 1e-10 * var) << what;
        EXPECT_NEAR(f.positions[0].volatility,
                    std::sqrt((1.0 - intensity) * S[0][0] + intensity * m), 1e-10)
            << what;
        // With one position m = S[0][0], so d2 is exactly 0 and the intensity must be exactly 0
        // too, not merely small.
        if (n == 1) {
            EXPECT_EQ(*f.shrinkageIntensity, 0.0) << "one position is its own target";
        }
    }
}

TEST(Conventions, ShrinkageIsTheSameBitsForAnyThreadCount) {
    // the Gram tiles are parts of the pool: several of them along
    // observations (300 x 200) and along positions (150 x 400), and the
    // backtest's band over windows wider than a tile
    struct Shape {
        std::size_t n, N, W;
    };
    for (const Shape& shape : {Shape{300, 200, 90}, Shape{150, 400, 130}}) {
        const Inputs in = randomBook(shape.n, shape.N, 23, 99.0);
        StandardOptions o;
        o.covariance = Covariance::shrinkage;
        o.backtestWindow = shape.W;
        std::vector<double> first;
        // The run with one thread comes first and becomes the reference for the others.
        // Floating-point sums depend on the order of addition, so the results agree exactly only
        // if the work is split and added up the same way whatever the number of threads.
        for (const std::size_t threads : {1u, 2u, 4u, 7u}) {
            setThreadCount(threads);
            const StandardFigures f = standardFigures(in, o);
            const Backtest b = backtest(in, o);
            ASSERT_TRUE(f.shrinkageIntensity);
            // The VaR of each backtest window goes in beside the two full-history figures, so a
            // difference in a single window fails the comparison.
            std::vector<double> bits{*f.shrinkageIntensity, f.var};
            bits.insert(bits.end(), b.vars.begin(), b.vars.end());
            if (first.empty())
                first = bits;
            // exactly equal, not near
            EXPECT_EQ(bits, first) << shape.n << " x " << shape.N << ", " << threads
                                   << " threads";
        }
    }
    // The thread count outlives the test, so without this the last value, 7, would carry over to
    // whatever runs next.
    setThreadCount(0);
}

TEST(Backtest, ChristoffersenIndependence) {
    const auto lr = [](std::vector<bool> hits) { return standard::independenceStatistic(hits); };
    // Series without a transition, or with one kind of transition only, say nothing about
    // clustering. The statistic must then be exactly 0, where a plain formula would meet 0 / 0 or
    // the logarithm of 0.
    EXPECT_EQ(lr({}), 0.0);
    EXPECT_EQ(lr({true}), 0.0);
    EXPECT_EQ(lr({false, false, false, false}), 0.0);
    EXPECT_EQ(lr({true, true, true}), 0.0);
    // 0 1 0 1 0 1: n01 = 3, n10 = 2, no other transition, so the Markov
    // chain is certain and the restricted likelihood is 0.4^2 0.6^3
    EXPECT_NEAR(lr({false, true, false, true, false, true}),
                -2.0 * (2.0 * std::log(0.4) + 3.0 * std::log(0.6)), 1e-12);
    // 0 0 1 1 0 0 0 0: n00 = 4, n01 = 1, n10 = 1, n11 = 1
    const double restricted = 5.0 * std::log(5.0 / 7.0) + 2.0 * std::log(2.0 / 7.0);
    const double markov = 4.0 * std::log(0.8) + std::log(0.2) + 2.0 * std::log(0.5);
    EXPECT_NEAR(lr({false, false, true, true, false, false, false, false}),
                -2.0 * (restricted - markov), 1e-12);
}

namespace {

    /*! One position, W = 100 at the level: the VaR of a window is its
        largest loss. Gains of 1 % everywhere, and losses at the given tests
        (oldest first) that each exceed every earlier one.
    */
    Inputs exceptionsAt(const std::vector<std::size_t>& tests, std::size_t count, double percent) {
        // Returns are stored newest first, so test k, counted from the oldest, is column N - 1 -
        // (W + k). With 300 tests, test 0 falls on column 299 and test 299 on column 0, and the
        // 100 columns after each are its window.
        const std::size_t W = 100, N = W + count;
        Inputs in;
        in.names = {"P"};
        in.values = {1.0};
        in.returns = ReturnMatrix(1, N, 0.01);
        in.holdingPeriod = 1.0;
        in.confidenceLevel = percent;
        // The losses grow as 1, 2, 3, so a loss stays an exception even when an earlier one is
        // still in its window and sets the VaR. Equal losses would only match that VaR. The tests
        // must therefore be listed in ascending order.
        for (std::size_t e = 0; e < tests.size(); ++e)
            in.returns(0, N - 1 - (W + tests[e])) = -(1.0 + static_cast<double>(e));
        return in;
    }

}

TEST(Backtest, TestPeriodChristoffersenAndZone) {
    StandardOptions o = with(Model::historical);
    o.backtestWindow = 100;
    // 300 tests with exceptions at 10 and 11 (a cluster) and at 200, 260
    Inputs in = exceptionsAt({10, 11, 200, 260}, 300, 99.0);
    // The bound is inclusive on purpose: 400 returns span 401 dates.
    for (std::size_t t = 0; t <= in.returns.observations(); ++t)
        in.dates.push_back("day " + std::to_string(t));
    const Backtest all = backtest(in, o);
    ASSERT_EQ(all.tests, 300u);
    EXPECT_EQ(all.exceptions, 4u);
    EXPECT_FALSE(all.testPeriod);
    ASSERT_TRUE(all.zone);
    EXPECT_EQ(*all.zone, "green");
    EXPECT_TRUE(all.zoneReason.empty());

    // the conditional coverage adds Kupiec's statistic to the independence one;
    // chi-square tails: erfc(sqrt(x / 2)) with 1 degree of freedom, exp(-x / 2) with 2
    std::vector<bool> hits(300, false);
    // The 299 transitions of these hits are n01 = 3, n11 = 1, n10 = 3 and n00 = 292; the single
    // step from test 10 to test 11 is the clustering that the statistic picks up.
    for (const std::size_t t : {10, 11, 200, 260})
        hits[t] = true;
    const double independence = standard::independenceStatistic(hits);
    EXPECT_NEAR(all.independence.statistic, independence, 1e-12);
    EXPECT_NEAR(all.independence.pValue, std::erfc(std::sqrt(independence / 2.0)), 1e-7);
    const double n = 300.0, x = 4.0;
    // Kupiec's likelihood ratio compares the promised exception rate of 1 % with the observed 4 /
    // 300.
    const double kupiec = -2.0 * ((n - x) * std::log(0.99) + x * std::log(0.01)) +
                          2.0 * ((n - x) * std::log(1.0 - x / n) + x * std::log(x / n));
    EXPECT_NEAR(all.conditionalCoverage.statistic, kupiec + independence, 1e-10);
    EXPECT_NEAR(all.conditionalCoverage.pValue, std::exp(-(kupiec + independence) / 2.0), 1e-7);

    // the last 250 tests hold the exceptions at 200 and 260 only, and are
    // the full backtest's last 250
    o.testPeriod = 250;
    const Backtest last = backtest(in, o);
    EXPECT_EQ(last.tests, 250u);
    EXPECT_EQ(last.testPeriod, std::optional<std::size_t>(250));
    EXPECT_EQ(last.exceptions, 2u);
    EXPECT_DOUBLE_EQ(last.expectedExceptions, 2.5);
    ASSERT_EQ(last.vars.size(), 250u);
    ASSERT_EQ(last.dates.size(), 250u);
    // The backtest's vectors run from the oldest test to the newest, so dropping the first 50 of
    // 300 tests shifts the index by 50. The values are compared exactly, because shortening the
    // test period must not change any fit.
    for (std::size_t j = 0; j < 250; ++j) {
        EXPECT_EQ(last.vars[j], all.vars[50 + j]);
        EXPECT_EQ(last.losses[j], all.losses[50 + j]);
        EXPECT_EQ(last.dates[j], all.dates[50 + j]);
    }

    // below the 250 tests the zones are set for there is no zone
    o.testPeriod = 249;
    const Backtest short249 = backtest(in, o);
    EXPECT_FALSE(short249.zone);
    EXPECT_EQ(short249.zoneReason, "the zones are set for at least 250 tests, and 249 were made");
    // The last four tests have no exception, which would otherwise count as green; too few tests
    // must win over that.
    o.testPeriod = 4;
    EXPECT_FALSE(backtest(in, o).zone) << "4 tests at 99 % without exception";

    // no exception is green, whatever the level: at 99.99 % F(0) = 0.9999^250 is 0.975
    StandardOptions high = with(Model::historical);
    high.backtestWindow = 100;
    // Without losses the history is a constant gain, so the VaR is -0.01 and each day's loss
    // equals it. Zero exceptions thus also shows that a loss has to exceed the VaR, not just reach
    // it.
    const Backtest none = backtest(exceptionsAt({}, 250, 99.99), high);
    EXPECT_EQ(none.exceptions, 0u);
    EXPECT_EQ(none.zone, std::optional<std::string>("green"));
}

TEST(Backtest, EachFitTakesTheConventions) {
    // the rolling fits under the conventions against each window's own
    // figures; the shrinkage's window Gram matrix slides over several of its
    // restarts, with fewer and with more positions than the window, and
    // with a window wider than a tile over a history of several
    struct Shape {
        std::size_t n, N, W;
    };
    for (const Shape& shape : {Shape{4, 60, 9}, Shape{12, 60, 5}, Shape{3, 150, 70}}) {
        const auto [n, N, W] = shape;
        const Inputs in = randomBook(n, N, 13, 95.0);
        for (const Named& c : everyConvention()) {
            StandardOptions o = c.options;
            o.backtestWindow = W;
            const Backtest b = backtest(in, o);
            ASSERT_EQ(b.tests, N - W) << c.name;
            for (std::size_t j = 0; j < b.tests; ++j) {
                // Test j has its own return in column t and is fitted on the W older ones, t + 1
                // to t + W. For j = 0 the window ends at the oldest column, N - 1. Including
                // column t would let the fit see the day it is tested on.
                const std::size_t t = N - W - 1 - j;
                Inputs window = in;
                // The backtest is over one day, whereas randomBook sets ten; without this each
                // expected VaR would be on another horizon.
                window.holdingPeriod = 1.0;
                window.returns = ReturnMatrix(in.values.size(), W);
                for (std::size_t i = 0; i < in.values.size(); ++i)
                    for (std::size_t u = 0; u < W; ++u)
                        window.returns(i, u) = in.returns(i, t + 1 + u);
                const double var = standardFigures(window, c.options).var;
                // The tolerance is wider than in the closed forms because a fit that slides along
                // the history gathers rounding that a fresh fit of the window does not.
                EXPECT_NEAR(b.vars[j], var, 1e-9 * std::abs(var))
                    << c.name << ", " << n << " positions, window " << W << ", test " << j;
            }
        }
    }
}

TEST(Conventions, EveryModelAtOnceEqualsEachRun) {
    const Inputs in = randomBook(6, 120, 17, 97.5);
    // Options that a single run would refuse for some models are set together here. When every
    // model is run, each takes the conventions that apply to it and the others are passed over;
    // the single runs below spell out which those are.
    StandardOptions all;
    all.allModels = true;
    all.ewmaLambda = 0.9;
    all.mean = true;
    all.returns = Returns::arithmetic;
    all.quantile = QuantileRule::interpolated;
    all.esTail = TailRule::fractional;
    all.covariance = Covariance::shrinkage;
    const std::vector<StandardFigures> models = standardModels(in, all);
    ASSERT_EQ(models.size(), 4u);

    StandardOptions parametric = with(Model::parametric);
    parametric.mean = true;
    parametric.returns = Returns::arithmetic;
    parametric.covariance = Covariance::shrinkage;
    StandardOptions historical = with(Model::historical);
    historical.returns = Returns::arithmetic;
    historical.quantile = QuantileRule::interpolated;
    historical.esTail = TailRule::fractional;
    StandardOptions cornishFisher = with(Model::cornishFisher);
    cornishFisher.mean = true;
    cornishFisher.returns = Returns::arithmetic;
    // The EWMA run takes the mean and the arithmetic returns but not the shrinkage, which excludes
    // a decay.
    StandardOptions ewma = with(Model::parametric);
    ewma.mean = true;
    ewma.returns = Returns::arithmetic;
    ewma.ewmaLambda = 0.9;
    const StandardOptions singles[] = {parametric, historical, cornishFisher, ewma};
    // The order of the results is part of what is tested: models[m] is compared with singles[m]
    // and names[m], so the three lists must be changed together.
    const char* names[] = {"parametric", "historical", "cornish-fisher", "ewma"};
    for (std::size_t m = 0; m < 4; ++m) {
        const StandardFigures one = standardFigures(in, singles[m]);
        const StandardFigures& got = models[m];
        EXPECT_EQ(figuresName(got), names[m]);
        EXPECT_EQ(got.model, one.model);
        EXPECT_EQ(got.covariance, one.covariance);
        // These fields report the conventions a run used, so equality with the single run shows
        // that a passed-over option is not reported as applied.
        EXPECT_EQ(got.mean, one.mean) << names[m];
        EXPECT_EQ(got.quantile, one.quantile) << names[m];
        EXPECT_EQ(got.esTail, one.esTail) << names[m];
        EXPECT_EQ(got.shrinkageIntensity, one.shrinkageIntensity) << names[m];
        EXPECT_EQ(got.var, one.var) << names[m];
        EXPECT_EQ(got.pnlVolatility, one.pnlVolatility) << names[m];
        // A model may report no ES as NaN, and NaN is unequal even to itself, so that case needs
        // its own test in place of a plain comparison.
        const bool es = !std::isnan(one.expectedShortfall);
        EXPECT_TRUE(es ? got.expectedShortfall == one.expectedShortfall
                       : std::isnan(got.expectedShortfall))
            << names[m];
        for (std::size_t i = 0; i < one.positions.size(); ++i) {
            EXPECT_EQ(got.positions[i].componentVaR, one.positions[i].componentVaR);
            EXPECT_EQ(got.positions[i].componentES, one.positions[i].componentES);
        }
    }
    // the backtest of every model's run is the first model's
    all.covariance = Covariance::sample;
    parametric.covariance = Covariance::sample;
    all.backtestWindow = parametric.backtestWindow = 50;
    // The decay is set in one of the two option sets and not in the other, so equal VaRs also show
    // that it does not reach the first model's backtest.
    EXPECT_EQ(backtest(in, all).vars, backtest(in, parametric).vars);
    // The model chosen in the options does not narrow the run, and without a decay the EWMA entry
    // drops out, leaving three.
    EXPECT_EQ(standardModels(in, with(Model::historical)).size(), 3u);
}

TEST(Conventions, OptionsOfAnotherModelAreRefused) {
    const Inputs in = randomBook(2, 20, 1);
    struct Case {
        StandardOptions options;
        bool test;
        std::string message;
    };
    std::vector<Case> cases;
    // The options are taken by value, so each case keeps its own copy while o is changed for the
    // next one.
    const auto add = [&cases](StandardOptions o, bool test, std::string message) {
        cases.push_back({o, test, std::move(message)});
    };
    StandardOptions o = with(Model::historical);
    o.mean = true;
    add(o, false,
        "the mean adjustment is for the parametric and Cornish-Fisher models, not historical");
    o = with(Model::parametric);
    o.quantile = QuantileRule::interpolated;
    add(o, false, "the interpolated quantile is for the historical model, not parametric");
    o = with(Model::cornishFisher);
    o.esTail = TailRule::fractional;
    add(o, false, "the fractional ES tail is for the historical model, not cornish-fisher");
    o = with(Model::historical);
    o.covariance = Covariance::shrinkage;
    add(o, false, "the shrinkage covariance is for the parametric model, not historical");
    o = with(Model::parametric);
    o.covariance = Covariance::shrinkage;
    o.ewmaLambda = 0.94;
    add(o, false, "the shrinkage covariance and the EWMA one exclude each other");
    o = with(Model::parametric);
    o.covariance = Covariance::ewma;
    add(o, false, "the EWMA covariance is chosen by its decay, not by the covariance");
    o = with(Model::parametric);
    o.testPeriod = 5;
    add(o, false, "a test period needs a backtest window");
    // The options carry on from the case before. With 20 observations a window of 10 leaves 10
    // tests, so 0 and 11 lie just outside the two ends of the permitted range.
    o.backtestWindow = 10;
    o.testPeriod = 0;
    add(o, true,
        "the test period must hold at least 1 test and at most the 10 tests of a window of 10, "
        "0 given");
    o.testPeriod = 11;
    add(o, true,
        "the test period must hold at least 1 test and at most the 10 tests of a window of 10, "
        "11 given");
    for (const Case& c : cases)
        EXPECT_EQ(errorOf(in, c.options, c.test), c.message);
}
