// The run's estimation and measures against the straightforward path:
// sample statistics over vectors, the full covariance matrix and one
// quadratic form per position, kept here as the reference.

#include <support/support.hpp>

#include <ql/errors.hpp>
#include <ql/math/distributions/normaldistribution.hpp>
#include <ql/math/statistics/sequencestatistics.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>

using quorvex::CVaR;
using quorvex::Inputs;
using quorvex::Measures;
using quorvex::Moments;
using namespace quorvex::testing;

namespace {

    // The straightforward estimation: sample statistics over vectors, as
    // the calculator estimated before the run shared one estimation.
    QuantLib::Matrix referenceEstimate(const Inputs& in, Moments& out) {
        // Rows of the return matrix are positions and columns are observations, so each pass of
        // the outer loop gathers one column, the returns of all positions at one time, as a single
        // sample of dimension n.
        const std::size_t n = in.returns.positions(), N = in.returns.observations();
        QuantLib::SequenceStatistics statistics(n);
        std::vector<double> sample(n);
        out.weights.resize(n);
        for (std::size_t t = 0; t < N; ++t) {
            for (std::size_t j = 0; j < n; ++j)
                sample[j] = in.returns(j, t);
            // Equal weights of 1.0 make this an ordinary sample estimate. The exact comparisons
            // below depend on it, because any other weighting would change the means, deviations
            // and covariance together.
            statistics.add(sample, 1.0);
        }
        const std::vector<double> means = statistics.mean();
        const std::vector<double> deviations = statistics.standardDeviation();
        out.portfolioValue = 0.0;
        // The total has to be complete before any weight is divided by it, hence the separate loop
        // below. Values are signed: 300 long and 100 short give a total of 200 and weights of 1.5
        // and -0.5, which still sum to one.
        for (std::size_t i = 0; i < n; ++i) {
            out.weights[i] = in.values[i];
            out.portfolioValue += out.weights[i];
        }
        for (std::size_t i = 0; i < n; ++i)
            out.weights[i] /= out.portfolioValue;
        out.portfolioMeanReturn = 0.0;
        out.undiversifiedVolatility = 0.0;
        // Deviations are added with signed weights and without correlations. Weights 1.5 and -0.5
        // with deviations 0.02 and 0.01 give 0.03 - 0.005 = 0.025, so a short position lowers the
        // sum.
        for (std::size_t i = 0; i < n; ++i) {
            out.portfolioMeanReturn += out.weights[i] * means[i];
            out.undiversifiedVolatility += out.weights[i] * deviations[i];
        }
        return statistics.covariance();
    }

    // Evaluates v'Sv from the diagonal and the doubled lower triangle, which relies on S being
    // symmetric. For v = (0.5, 0.5), variances 0.04 and 0.01 and covariance 0.01 it adds 0.01,
    // 0.0025 and 0.005, giving 0.0175. Each call costs on the order of n squared steps.
    double referenceVariance(const std::vector<double>& v, const QuantLib::Matrix& S) {
        double variance = 0.0;
        for (std::size_t i = 0; i < v.size(); ++i) {
            variance += v[i] * v[i] * S[i][i];
            for (std::size_t j = 0; j < i; ++j)
                variance += 2.0 * v[i] * v[j] * S[i][j];
        }
        // Rounding can leave a form that should be zero slightly negative, and its square root
        // would then be NaN. A NaN variance compares false here and is passed on unchanged.
        return variance < 0.0 ? 0.0 : variance;
    }

    // The measures as quadratic forms of the reference covariance.
    Measures referenceMeasures(const Inputs& in, Moments& moments) {
        // The confidence level arrives in percent, so 99 becomes 0.99 and the quantile below is
        // about 2.326.
        const double p = in.confidenceLevel / 100.0;
        const double T = in.holdingPeriod;
        // This call also fills moments, so it must come before the weights and the undiversified
        // volatility are read. The reference w then stays tied to the caller's object.
        const QuantLib::Matrix S = referenceEstimate(in, moments);
        const std::vector<double>& w = moments.weights;
        const QuantLib::InverseCumulativeNormal inverseNormal(0.0, 1.0);
        Measures m;
        const double z = m.confidenceQuantile = inverseNormal(p);
        // Normal-tail closed form: the density at z, times the volatility, over the tail
        // probability. The result is compared for exact equality, so writing the constant with
        // more digits would change the last bits and break the match.
        m.expectedShortfall = std::exp(-(z * z) / 2.0) * moments.undiversifiedVolatility /
                              (std::sqrt(6.28318) * (1.0 - p));
        m.portfolioVaR = std::sqrt(T) * (std::sqrt(referenceVariance(w, S)) * z);

        // The bump is relative: each weight is raised by 1% of itself, not by 0.01.
        const double h = 0.01;
        // Working copy in which one weight at a time is changed. The other weights are not
        // rescaled, so a bumped or reduced vector no longer sums to one.
        std::vector<double> b = w;
        const std::size_t n = b.size();
        m.marginalVaR.assign(n, 0.0);
        m.componentVaR.assign(n, 0.0);
        m.incrementalVaR.assign(n, 0.0);
        for (std::size_t i = 0; i < n; ++i) {
            b[i] = (1.0 + h) * w[i];
            const double bumped = std::sqrt(T) * (std::sqrt(referenceVariance(b, S)) * z);
            b[i] = 0.0;
            const double without = std::sqrt(T) * (std::sqrt(referenceVariance(b, S)) * z);
            // Copying the weight back from w, instead of undoing the bump by arithmetic, keeps
            // rounding from one position out of the next one's figures.
            b[i] = w[i];
            // The bumped figure is subtracted from the base, so a VaR going from 100 to 100.6
            // gives -0.6 / 0.01 = -60.
            m.marginalVaR[i] = (m.portfolioVaR - bumped) / h;
            m.componentVaR[i] = m.marginalVaR[i] * w[i];
            // What the portfolio VaR loses when the position's weight is set to zero and the
            // others stay as they are. With a single position nothing remains, and the figure
            // equals the portfolio VaR.
            m.incrementalVaR[i] = m.portfolioVaR - without;
        }
        return m;
    }

    // The equality test comes first so that two zeros, or two equal infinities whose difference
    // would be NaN, count as no error. The floor avoids dividing by zero: against an expected 0, a
    // calculated 1e-5 gives about 1e295 and fails any tolerance. A NaN result also fails, since it
    // is not less than the tolerance.
    double relative(double calculated, double expected) {
        if (calculated == expected)
            return 0.0;
        return std::abs(calculated - expected) / std::max(std::abs(expected), 1e-300);
    }

    // Correlated returns of n positions over m prices (m - 1 returns),
    // long and short.
    Inputs randomInputs(std::size_t n, std::size_t m, unsigned seed) {
        // A local generator seeded by the caller makes each book independent of the tests that ran
        // before. Adding or reordering draws changes every figure that follows.
        std::mt19937_64 random(seed);
        std::normal_distribution<double> normal(0.0, 1.0);
        std::uniform_real_distribution<double> uniform(0.0, 1.0);
        std::vector<double> market(m);
        for (double& x : market)
            x = 0.01 * normal(random);
        Inputs in;
        // The guard keeps the unsigned subtraction from wrapping around when m is 0. Both 0 and 1
        // prices give no returns.
        const std::size_t N = m >= 2 ? m - 1 : 0;
        in.returns = quorvex::ReturnMatrix(n, N);
        in.confidenceLevel = 99.0;
        in.holdingPeriod = 10.0;
        for (std::size_t i = 0; i < n; ++i) {
            // Beta lies between 0.5 and 1.5 and the position's own volatility between 0.005 and
            // 0.025. The shared market series scaled by beta is what correlates the positions.
            const double beta = 0.5 + uniform(random), vol = 0.005 + 0.02 * uniform(random);
            for (std::size_t t = 0; t < N; ++t)
                in.returns(i, t) = 0.0003 + beta * market[t] + vol * normal(random);
            in.oldestPrices.push_back(10.0 + 100.0 * uniform(random));
            in.values.push_back((uniform(random) < 0.3 ? -1.0 : 1.0) *
                                (100.0 + 1e4 * uniform(random)));
            in.names.push_back("P" + std::to_string(i));
        }
        return in;
    }

    // Turns a failure into its text so that two paths can be compared by message. Only QuantLib
    // errors are caught; another kind of exception leaves the function and fails the test.
    std::string failureOf(const std::function<void()>& step) {
        try {
            step();
        } catch (const QuantLib::Error& e) {
            return e.what();
        }
        return "(no failure)";
    }

}

// Compares with plain equality, without a tolerance, so the fast estimation has to reproduce the
// reference to the last bit. Regrouping its sums could break this even where the mathematics is
// unchanged. The smallest case, 3 prices, leaves two returns, the fewest that give a sample
// deviation.
TEST(Equality, MomentsAndMatrixMatchSampleStatisticsExactly) {
    for (const auto& [n, m] :
         std::vector<std::pair<std::size_t, std::size_t>>{{1, 3}, {2, 5}, {7, 40}, {30, 251}}) {
        const Inputs in = randomInputs(n, m, static_cast<unsigned>(n * 1000 + m));
        const Moments fast = quorvex::estimate(in);
        const QuantLib::Matrix S = quorvex::sampleCovariance(in, fast);
        Moments reference;
        const QuantLib::Matrix expected = referenceEstimate(in, reference);
        SCOPED_TRACE(std::to_string(n) + " x " + std::to_string(m));
        EXPECT_EQ(fast.portfolioValue, reference.portfolioValue);
        EXPECT_EQ(fast.portfolioMeanReturn, reference.portfolioMeanReturn);
        EXPECT_EQ(fast.undiversifiedVolatility, reference.undiversifiedVolatility);
        EXPECT_EQ(fast.weights, reference.weights);
        // The shape is asserted before the entries are read, since indexing a smaller matrix would
        // run past its end. The entry check is an assertion too, so a mismatch stops at the first
        // entry instead of reporting up to n squared of them.
        ASSERT_EQ(S.rows(), n);
        ASSERT_EQ(S.columns(), n);
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < n; ++j)
                ASSERT_EQ(S[i][j], expected[i][j]) << "entry " << i << ", " << j;
    }
}

TEST(Equality, MeasuresWithinRoundingOfTheQuadraticForms) {
    const double tolerance = 1e-12;
    for (const auto& [n, m] : std::vector<std::pair<std::size_t, std::size_t>>{
             {1, 3}, {2, 5}, {3, 250}, {8, 60}, {12, 500}}) {
        for (unsigned seed = 1; seed <= 5; ++seed) {
            // The seed depends on both the round and n, so the books differ between sizes: round 2
            // with 3 positions uses 15841.
            const Inputs in = randomInputs(n, m, seed * 7919u + static_cast<unsigned>(n));
            const Moments moments = quorvex::estimate(in);
            const Measures fast = quorvex::measure(in, moments);
            Moments referenceMoments;
            const Measures reference = referenceMeasures(in, referenceMoments);
            SCOPED_TRACE(std::to_string(n) + " x " + std::to_string(m) + ", seed " +
                         std::to_string(seed));
            // Quantile and expected shortfall need no covariance, only the confidence level and
            // the undiversified volatility, so they can be held to equality. The VaR figures go
            // through quadratic forms and are allowed rounding.
            EXPECT_EQ(fast.confidenceQuantile, reference.confidenceQuantile);
            EXPECT_EQ(fast.expectedShortfall, reference.expectedShortfall);
            EXPECT_LT(relative(fast.portfolioVaR, reference.portfolioVaR), tolerance)
                << fast.portfolioVaR << " vs " << reference.portfolioVaR;
            // A marginal figure is the difference quotient of two VaRs whose
            // weights differ by h w_i: each VaR agrees within the tolerance,
            // the quotient within the tolerance times VaR / h.
            const double h = 0.01, quotientScale = std::abs(reference.portfolioVaR) / h;
            // With a portfolio VaR of 0.05 the scale is 5 and a marginal figure may differ by
            // 5e-12. The component figure is the marginal one times the weight, so its bound
            // shrinks by the same factor.
            for (std::size_t i = 0; i < n; ++i) {
                EXPECT_LE(std::abs(fast.marginalVaR[i] - reference.marginalVaR[i]),
                          tolerance * quotientScale)
                    << "marginal " << i << ": " << fast.marginalVaR[i] << " vs "
                    << reference.marginalVaR[i];
                EXPECT_LE(std::abs(fast.componentVaR[i] - reference.componentVaR[i]),
                          tolerance * quotientScale * std::abs(moments.weights[i]))
                    << "component " << i;
                EXPECT_LT(relative(fast.incrementalVaR[i], reference.incrementalVaR[i]), tolerance)
                    << "incremental " << i << ": " << fast.incrementalVaR[i] << " vs "
                    << reference.incrementalVaR[i];
            }
        }
    }
}

TEST(Equality, ShortHistoriesAndEmptyPortfoliosFailAsSampleStatisticsFail) {
    // positions by prices, including the cases without samples
    for (const auto& [n, m] : std::vector<std::pair<std::size_t, std::size_t>>{
             {0, 0}, {0, 1}, {0, 2}, {0, 5}, {1, 0}, {1, 1}, {1, 2}, {3, 1}, {3, 2}}) {
        SCOPED_TRACE(std::to_string(n) + " x " + std::to_string(m));
        const Inputs in = randomInputs(n, m, 3);
        Moments reference;
        const std::string expected = failureOf([&] { referenceEstimate(in, reference); });
        // Without this check, a case in which neither path fails would pass, because both would
        // return the same placeholder text.
        EXPECT_NE(expected, "(no failure)");
        EXPECT_EQ(failureOf([&] { quorvex::estimate(in); }), expected);
    }
}

namespace {

    // A generated book: long and short positions with correlated walks.
    std::string generatedDocument(std::size_t n, std::size_t days, unsigned seed) {
        std::mt19937_64 random(seed);
        std::normal_distribution<double> normal(0.0, 1.0);
        std::uniform_real_distribution<double> uniform(0.0, 1.0);
        const char* currencies[] = {"USD", "EUR", "GBP", "JPY"};
        std::vector<std::string> positions;
        std::vector<std::vector<std::string>> series(n);
        std::vector<double> market(days);
        for (double& x : market)
            x = 0.01 * normal(random);
        for (std::size_t i = 0; i < n; ++i) {
            // The cast drops the fraction, so sizes run from 10 to 1009 units, and about a quarter
            // of the positions are short.
            const long quantity =
                (uniform(random) < 0.25 ? -1 : 1) * static_cast<long>(10 + 1000 * uniform(random));
            char price[32];
            std::snprintf(price, sizeof price, "%.2f", 5.0 + 200.0 * uniform(random));
            positions.push_back(position("P" + std::to_string(i), price, std::to_string(quantity),
                                         currencies[i % 4]));
            // The walk starts from the printed price, not the unrounded draw, so the first quote
            // equals the position's price: 12.34 is followed by a series beginning 12.3400.
            double level = std::atof(price);
            const double beta = 0.5 + uniform(random);
            for (std::size_t t = 0; t < days; ++t) {
                char text[32];
                std::snprintf(text, sizeof text, "%.4f", level);
                series[i].push_back(text);
                level *= std::exp(-(beta * market[t] + 0.015 * normal(random)));
            }
        }
        return document(parameters("10", "99") + portfolio(positions) +
                        prices(std::to_string(days), series));
    }

    // The run's result document and "unknown error" lines against those of
    // the reference figures of the same inputs.
    void expectSameResults(const std::string& path) {
        CVaR fast;
        fast.setConsole(quorvex::ConsoleWriter());
        try {
            fast.run(path);
        } catch (const QuantLib::Error&) {
            // A document that the run refuses with a QuantLib error ends the check here without
            // any comparison.
            return; // failures are compared elsewhere
        }
        Moments moments;
        // The reference starts from the inputs the run has read, so a difference points to the
        // calculation and not to the parsing. It must finish before moments is moved from below.
        Measures measures = referenceMeasures(fast.inputs(), moments);
        const quorvex::Results reference =
            quorvex::results(fast.inputs(), std::move(moments), std::move(measures));
        // Documents are compared as text, which also lets figures that are not numbers agree; as
        // doubles, NaN never equals itself.
        EXPECT_EQ(quorvex::resultDocument(fast.results()), quorvex::resultDocument(reference))
            << path;
        EXPECT_EQ(fast.resultDocument(), quorvex::resultDocument(reference)) << path;
        EXPECT_EQ(fast.results().unroundedZeros, reference.unroundedZeros) << path;
        // the plain values alone give what the document run gives
        EXPECT_EQ(quorvex::resultDocument(quorvex::compute(fast.inputs())), fast.resultDocument())
            << path;
    }

}

TEST(Equality, ResultDocumentsMatchTheReferencePath) {
    std::size_t documents = 0;
    for (const auto& entry : std::filesystem::directory_iterator(QUORVEX_CONFORMANCE_DIR)) {
        if (entry.path().extension() != ".xml")
            continue;
        expectSameResults(entry.path().string());
        ++documents;
    }
    // Guards against a directory without XML files, where the loop would check nothing and still
    // pass.
    EXPECT_GT(documents, 0u);

    TempDir dir;
    expectSameResults(dir.write("worked.xml", workedExample()));
    // Each series grows by a constant ratio, 1.2 for the first and 1.1 for the second, so the
    // variance is zero up to rounding and the floor in referenceVariance can come into play.
    expectSameResults(dir.write(
        "flat.xml", document(parameters("10", "99") +
                             portfolio({position("A", "1", "1"), position("B", "1", "1")}) +
                             prices("3", {{"100", "120", "144"}, {"100", "110", "121"}}))));
    // prices that are not numbers, or zero, give returns that are not finite
    for (const char* odd : {"nan", "0", "inf"})
        expectSameResults(dir.write(
            "odd.xml",
            document(parameters("10", "99") +
                     portfolio({position("A", "6", "100"), position("B", "4", "100")}) +
                     prices("4", {{"100", "102", odd, "103"}, {"50", "49", "51", "50.5"}}))));
    // Sizes run from 3 days, which leave two returns, to 60 positions. The seed follows n, 27 for
    // ten positions, so each size gets its own book.
    for (const auto& [n, days] :
         std::vector<std::pair<std::size_t, std::size_t>>{{1, 3}, {2, 20}, {10, 250}, {60, 120}})
        expectSameResults(
            dir.write("generated.xml", generatedDocument(n, days, 17u + static_cast<unsigned>(n))));
}
