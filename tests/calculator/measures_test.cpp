// Estimation of returns and covariance, the VaR measures and rounding.

#include <support/support.hpp>

#include <ql/errors.hpp>
#include <ql/math/distributions/normaldistribution.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace quorvex;
using namespace quorvex::testing;

namespace {

    // These tests call run directly and not through the facade's operations, so failures arrive as
    // exceptions and the computed members can be read with full precision afterwards.
    struct VaRMeasures : ::testing::Test {
        TempDir dir;
        CVaR calculator{dir.file("VaR.txt")};
        Console console;
        void SetUp() override { console.attach(calculator); }

        // Wraps the given sections into a whole document and writes it to the same doc.xml each
        // time; the expected error texts below rely on that name.
        void run(const std::string& body) { calculator.run(dir.write("doc.xml", document(body))); }

        // Turns the outcome of a run into text that can be compared. Only QuantLib errors are
        // caught, so another exception type fails the test by itself, and a run that succeeds
        // yields a text that matches no expected message.
        std::string errorOf(const std::string& body) {
            try {
                run(body);
            } catch (const QuantLib::Error& e) {
                return e.what();
            }
            return "(no error)";
        }
    };

    double relative(double got, double expected) {
        // The floor keeps the divisor above zero: 0 against 0 gives 0 instead of NaN, while a
        // small nonzero value against 0 gives a huge error. The sign counts, so -x against x gives
        // 2.
        return std::abs(got - expected) / std::max(std::abs(expected), 1e-300);
    }

    // Sample covariance by the two-pass formula, divisor N - 1.
    double covariance(const std::vector<double>& x, const std::vector<double>& y) {
        // The means must be complete before the second loop uses them. Both series need the same
        // length and at least two entries, as one entry would divide by zero. For {1, 3} with
        // itself the mean is 2, the sum 1 + 1, and the result 2 / 1 = 2.
        double mx = 0, my = 0;
        for (std::size_t t = 0; t < x.size(); ++t) {
            mx += x[t];
            my += y[t];
        }
        mx /= static_cast<double>(x.size());
        my /= static_cast<double>(y.size());
        double s = 0;
        for (std::size_t t = 0; t < x.size(); ++t)
            s += (x[t] - mx) * (y[t] - my);
        return s / static_cast<double>(x.size() - 1);
    }

}

TEST(Rounding, HalfAwayFromZero) {
    CVaR calculator("unused");
    std::string printed;
    calculator.setConsole([&printed](std::string_view s) { printed += s; });
    // 1.25, 0.125 and 2.5 are exact in binary, so they are true ties. Rounding half to even would
    // turn 0.125 into 0.12 and 2.5 into 2; here they become 0.13 and 3, and negative values mirror
    // the positive ones.
    const std::tuple<double, unsigned, double> cases[] = {
        {1.25, 1, 1.3},
        {-1.25, 1, -1.3},
        {0.125, 2, 0.13},
        {42.344, 2, 42.34},
        {50000000.125, 2, 50000000.13},
        {50000000.124, 2, 50000000.12},
        {-0.005, 2, -0.01},
        {2.5, 0, 3.0},
    };
    for (const auto& [value, precision, expected] : cases) {
        SCOPED_TRACE(value);
        EXPECT_NEAR(calculator.round(value, precision), expected, 1e-9 * std::abs(expected));
    }
    // Nonzero values round silently. Zero is still returned as 0 but puts a line in the trace,
    // which ConfidenceOfFiftyGivesZeroVaR relies on when it counts lines.
    EXPECT_EQ(printed, "");
    EXPECT_EQ(calculator.round(0.0, 2), 0.0);
    EXPECT_EQ(printed, "unknown error\n");
}

TEST_F(VaRMeasures, WorkedExampleFractions) {
    calculator.run(dir.write("doc.xml", workedExample()));
    EXPECT_NEAR(calculator.confidenceQuantile, 2.326348, 1e-6);
    EXPECT_EQ(calculator.portfolioValue, 1000.0);
    // Weights are shares of the portfolio value, so 0.6 and 0.4 of 1000 stand for 600 and 400.
    EXPECT_EQ(calculator.weights, (std::vector<double>{0.6, 0.4}));
    // the factor of the expected shortfall at 99 %
    const double z = calculator.confidenceQuantile;
    // This is the normal density at the quantile divided by the tail of 0.01: about 0.026652 /
    // 0.01 = 2.6652.
    EXPECT_NEAR(std::exp(-z * z / 2) / (std::sqrt(6.28318) * 0.01), 2.6652153, 1e-7);
    // The member holds a fraction of the portfolio value: 0.04234 of 1000 is an amount of 42.34.
    EXPECT_NEAR(calculator.portfolioVaR, 0.04234, 5e-6);
    EXPECT_LT(calculator.undiversifiedVolatility - calculator.portfolioMeanReturn, 0.0299);
}

TEST_F(VaRMeasures, AgreeWithAnIndependentComputation) {
    // random walks of five positions, long and short
    std::mt19937 random(20261220);
    std::normal_distribution<double> shock(0.0, 0.01);
    const std::size_t n = 5, m = 40;
    // The sum is 615, so the net value is positive although two positions are short. The first
    // weight is 300 / 615, about 0.488, and the second about -0.195.
    const double values[n] = {300, -120, 80, 410, -55};
    std::vector<std::string> positions;
    std::vector<std::vector<std::string>> series(n);
    std::vector<std::vector<double>> returns(n);
    for (std::size_t i = 0; i < n; ++i) {
        positions.push_back(position("P" + std::to_string(i), std::to_string(values[i]), "1"));
        double price = 100.0 + 10.0 * static_cast<double>(i);
        std::vector<double> p;
        for (std::size_t t = 0; t < m; ++t) {
            char text[32];
            // The price is printed and then read back, so the test computes from the same six
            // decimals the calculator gets; using the unrounded price would add a difference
            // unrelated to the method.
            std::snprintf(text, sizeof text, "%.6f", price);
            series[i].push_back(text);
            p.push_back(std::stod(text));
            // Steps are exponential, so a price cannot fall to zero or below and its logarithm
            // stays defined. The third series gets a second, smaller shock and thus a wider spread
            // than the others.
            price *= std::exp(shock(random) + (i == 2 ? 0.6 * shock(random) : 0.0));
        }
        // A return is the logarithm of an entry over the one after it, so 40 prices give 39
        // returns and a rising list gives negative ones.
        for (std::size_t t = 0; t + 1 < m; ++t)
            returns[i].push_back(std::log(p[t]) - std::log(p[t + 1]));
    }
    run(parameters("4", "97.5") + portfolio(positions) + prices(std::to_string(m), series));

    double V = 0;
    for (double v : values)
        V += v;
    std::vector<double> w(n);
    for (std::size_t i = 0; i < n; ++i)
        w[i] = values[i] / V;
    // Adds up all n * n weighted covariances, so pairs of a long and a short position can lower
    // the total. It takes the weights as given and does not require them to sum to 1.
    const auto variance = [&](const std::vector<double>& b) {
        double s = 0;
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < n; ++j)
                s += b[i] * b[j] * covariance(returns[i], returns[j]);
        return s;
    };
    const double z = QuantLib::InverseCumulativeNormal()(0.975);
    // VaR here is the root of the holding period times the quantile times the volatility, with no
    // mean return subtracted. A period of 4 makes the factor 2, which appears as 2.0 below.
    const double var = std::sqrt(4.0) * z * std::sqrt(variance(w));
    EXPECT_LT(relative(calculator.portfolioVaR, var), 1e-10);
    for (std::size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        std::vector<double> bumped = w, without = w;
        // One weight grows by a hundredth of itself and the others stay, with no rescaling to a
        // sum of 1. The weight set to zero is treated the same way.
        bumped[i] *= 1.01;
        without[i] = 0.0;
        // The bumped VaR is subtracted from the original, so a position that adds risk gets a
        // negative marginal. Dividing a small difference by 0.01 magnifies rounding errors, hence
        // the looser limit of 1e-8.
        const double marginal = (var - 2.0 * z * std::sqrt(variance(bumped))) / 0.01;
        EXPECT_LT(relative(calculator.marginalVaR[i], marginal), 1e-8);
        EXPECT_LT(relative(calculator.componentVaR[i], marginal * w[i]), 1e-8);
        EXPECT_LT(
            relative(calculator.incrementalVaR[i], var - 2.0 * z * std::sqrt(variance(without))),
            1e-8);
    }
}

// With one position the weight is 1 and the measures reduce to simple multiples of VaR. Marginal
// is (VaR - 1.01 VaR) / 0.01 = -VaR, component is that times 1, and incremental is VaR - 0, since
// nothing remains without the position.
TEST_F(VaRMeasures, SinglePosition) {
    run(parameters("9", "99") + portfolio({position("A", "50", "2")}) +
        prices("4", {{"100", "103", "99", "104"}}));
    std::vector<double> r{std::log(100.0 / 103), std::log(103.0 / 99), std::log(99.0 / 104)};
    const double s = std::sqrt(covariance(r, r));
    const double var = 3.0 * calculator.confidenceQuantile * s;
    EXPECT_LT(relative(calculator.portfolioVaR, var), 1e-12);
    EXPECT_LT(relative(calculator.marginalVaR[0], -var), 1e-9);
    EXPECT_LT(relative(calculator.componentVaR[0], -var), 1e-9);
    EXPECT_LT(relative(calculator.incrementalVaR[0], var), 1e-12);
    EXPECT_LT(relative(calculator.undiversifiedVolatility, s), 1e-12);
}

// Each series grows by a constant ratio, 1.2 or 1.1, so its two returns are equal and the true
// variance is 0. A variance slightly below zero must count as 0, because its square root would be
// NaN and spread into the measures.
TEST_F(VaRMeasures, SeriesWithoutSpreadGiveZeroNotNaN) {
    // rounding leaves E[xx'] - mm' slightly below zero for these prices
    run(parameters("10", "99") + portfolio({position("A", "1", "1"), position("B", "1", "1")}) +
        prices("3", {{"100", "120", "144"}, {"100", "110", "121"}}));
    EXPECT_EQ(calculator.portfolioVaR, 0.0);
    EXPECT_EQ(calculator.summary.VaR.value(), 0.0);
    for (double v : calculator.incrementalVaR)
        EXPECT_FALSE(std::isnan(v));
    // Both positions are worth 1, hence the weights of 0.5. The sign is negative because the
    // prices rise along the list.
    EXPECT_NEAR(calculator.portfolioMeanReturn, -0.5 * (std::log(1.2) + std::log(1.1)), 1e-15);
}

TEST_F(VaRMeasures, ConfidenceOfFiftyGivesZeroVaR) {
    run(parameters("10", "50") +
        portfolio({position("ALPHA", "6", "100"), position("BETA", "4", "100")}) +
        prices("5", {{"100", "102", "101", "103", "104"}, {"50", "49", "51", "50.5", "52"}}));
    // Half of the normal distribution lies below 0, so the quantile is 0 and takes VaR with it,
    // whatever the volatility.
    EXPECT_EQ(calculator.confidenceQuantile, 0.0);
    EXPECT_EQ(calculator.portfolioVaR, 0.0);
    // At a quantile of 0 the exponential is 1 and the tail 0.5, which leaves 2 / sqrt(6.28318). A
    // limit this tight needs the constant with exactly these digits.
    EXPECT_LT(relative(calculator.expectedShortfall,
                       calculator.undiversifiedVolatility * 2.0 / std::sqrt(6.28318)),
              1e-15);
    // VaR, its percent, and per position three amounts and three percents
    std::size_t lines = 0;
    for (std::size_t at = console.text.find("unknown error\n"); at != std::string::npos;
         at = console.text.find("unknown error\n", at + 1))
        ++lines;
    // Makes 14 lines for two positions. They come from rounding zeros, not from a failed run.
    EXPECT_EQ(lines, 2u + 2u * 6u);
}

TEST_F(VaRMeasures, ShortPositionsHaveNegativeWeights) {
    run(parameters("1", "95") + portfolio({position("L", "300", "1"), position("S", "-100", "1")}) +
        prices("4", {{"10", "11", "10.5", "10.7"}, {"20", "19", "21", "20.5"}}));
    // Weights divide by the net value, 300 - 100 = 200, giving 1.5 and -0.5 with a sum of 1. The
    // gross value of 400 would give 0.75 and -0.25.
    EXPECT_EQ(calculator.portfolioValue, 200.0);
    EXPECT_EQ(calculator.weights, (std::vector<double>{1.5, -0.5}));
}

TEST_F(VaRMeasures, StatisticsAndQuantileErrorsEndTheRun) {
    const std::string two = portfolio({position("A", "1", "1"), position("B", "1", "1")});
    const std::string five = prices("5", {{"1", "2", "3", "4", "5"}, {"1", "2", "3", "4", "5"}});
    // Two prices leave one return and one price leaves none, which are separate errors. The
    // confidence is divided by 100 before the quantile, so 100 becomes 1 and 150 becomes 1.5;
    // "high" holds no number and arrives as NaN. Both ends of the range are excluded.
    const std::pair<std::string, std::string> cases[] = {
        {parameters("10", "99") + two + prices("2", {{"1", "2"}, {"1", "2"}}),
         "sample number <=1, unsufficient"},
        {parameters("10", "99") + two + prices("1", {{"1"}, {"1"}}), "empty sample set"},
        {parameters("10", "99") + two,
         dir.file("doc.xml") + ": the document has no \"VarDataPeriod\" section"},
        {parameters("10", "99") + portfolio({}) + prices("3", {{"1", "2", "3"}}),
         "sample error: end<=begin"},
        {parameters("10", "99"), dir.file("doc.xml") + ": the document has no \"Portfolio\" section"},
        {parameters("10", "100") + two + five,
         "InverseCumulativeNormal(1) undefined: must be 0 < x < 1"},
        {parameters("10", "0") + two + five,
         "InverseCumulativeNormal(0) undefined: must be 0 < x < 1"},
        {parameters("10", "150") + two + five,
         "InverseCumulativeNormal(1.5) undefined: must be 0 < x < 1"},
        {parameters("10", "high") + two + five,
         "InverseCumulativeNormal(nan) undefined: must be 0 < x < 1"},
    };
    for (const auto& [body, message] : cases) {
        SCOPED_TRACE(message);
        // The whole message is compared, so a change in its wording fails the test too.
        EXPECT_EQ(errorOf(body), message);
    }
}

TEST_F(VaRMeasures, FailedRunKeepsThePreviousResults) {
    calculator.run(dir.write("good.xml", workedExample()));
    const double var = calculator.summary.VaR.value();
    // A single price gives no return at all, so the run stops at the statistics, before it has new
    // results to store.
    EXPECT_THROW(
        run(parameters("10", "99") + portfolio({position("A", "1", "1")}) + prices("1", {{"1"}})),
        QuantLib::Error);
    EXPECT_EQ(calculator.summary.VaR.value(), var);
    // Fatal on failure, because the next line reads the second entry.
    ASSERT_EQ(calculator.analysis.size(), 2u);
    // Product names keep the final zero of their converted text, so the expected string needs one
    // too.
    EXPECT_EQ(calculator.analysis[1].ProductName, std::string("BETA") + '\0');
}
