// The standard figures against their closed forms: small books whose
// figures follow from the definitions by hand.

#include <calculator/normalquantile.hpp>
#include <calculator/standard.hpp>
#include <calculator/standardmodels.hpp>

#include <ql/errors.hpp>
#include <ql/math/distributions/normaldistribution.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace quorvex;

namespace {

    const double nan = std::numeric_limits<double>::quiet_NaN();

    //! a book of the values and the returns (one row per position, newest first)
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

    //! what a case expects of one position; NaN for null
    struct Expected {
        double volatility, standalone, marginal, component, share, componentES, incremental;
    };

    struct Case {
        std::string name;
        Inputs inputs;
        StandardOptions options;
        double var, es, undiversified;
        std::vector<Expected> positions;
    };

    std::ostream& operator<<(std::ostream& out, const Case& c) {
        return out << c.name;
    }

    void expectFigure(double got, double expected, const std::string& what) {
        if (std::isnan(expected)) {
            EXPECT_TRUE(std::isnan(got)) << what << ": " << got << ", expected null";
            return;
        }
        EXPECT_NEAR(got, expected, 1e-12 * std::max(1.0, std::abs(expected))) << what;
    }

    const double z99 = normalQuantile(0.99);
    const double tail99 = QuantLib::NormalDistribution()(z99) / 0.01;
    const double a = 0.01;
    // symmetric returns of mean 0: sample deviation sqrt(10 a^2 / 3)
    const std::vector<double> swing{a, -a, 2 * a, -2 * a};
    const double s = std::sqrt(10.0 * a * a / 3.0);

    Case onePosition() {
        const double T = 4.0, v = 100.0, var = 2.0 * z99 * v * s, es = 2.0 * v * s * tail99;
        return {"one position",
                book({v}, {swing}, T),
                {},
                var,
                es,
                var,
                {{s, var, var / v, var, 1.0, es, var}}};
    }

    Case twoUncorrelated() {
        // r1 and r2 have zero sample covariance and equal deviations
        const std::vector<double> r1{a, -a, a, -a}, r2{a, a, -a, -a};
        const double sd = std::sqrt(4.0 * a * a / 3.0), v = 100.0;
        const double var = z99 * std::sqrt(2.0) * v * sd, es = std::sqrt(2.0) * v * sd * tail99;
        const double alone = z99 * v * sd;
        const Expected each{sd, alone, var / 2.0 / v, var / 2.0, 0.5, es / 2.0, var - alone};
        return {"two uncorrelated equal positions",
                book({v, v}, {r1, r2}),
                {},
                var,
                es,
                2.0 * alone,
                {each, each}};
    }

    Case netShort() {
        // long 100 and short 150 of one series: the book is short 50 of it
        const double var = z99 * 50.0 * s, es = 50.0 * s * tail99;
        return {"net-short book",
                book({100.0, -150.0}, {swing, swing}),
                {},
                var,
                es,
                z99 * 250.0 * s,
                {{s, z99 * 100.0 * s, -z99 * s, -100.0 * z99 * s, -2.0, -2.0 * es,
                  var - z99 * 150.0 * s},
                 {s, z99 * 150.0 * s, -z99 * s, 150.0 * z99 * s, 3.0, 3.0 * es,
                  var - z99 * 100.0 * s}}};
    }

    Case halfConfidence() {
        // z = 0: no VaR and no shares, but a shortfall
        const double es = 100.0 * s * QuantLib::NormalDistribution()(0.0) / 0.5;
        return {"p = 0.5", book({100.0}, {swing}, 1.0, 50.0), {}, 0.0, es,
                0.0,       {{s, 0.0, 0.0, 0.0, nan, es, 0.0}}};
    }

    Case flatBeside() {
        // a constant price beside a moving one carries no risk
        const double var = z99 * 100.0 * s, es = 100.0 * s * tail99;
        return {"a flat series beside a moving one",
                book({100.0, 50.0}, {swing, {0.0, 0.0, 0.0, 0.0}}),
                {},
                var,
                es,
                var,
                {{s, var, z99 * s, var, 1.0, es, var}, {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0}}};
    }

    Case allFlat() {
        // no variance: the VaR is 0 and its gradient is not defined
        return {"flat series only",
                book({100.0}, {{0.0, 0.0, 0.0}}),
                {},
                0.0,
                0.0,
                0.0,
                {{0.0, 0.0, nan, nan, nan, nan, 0.0}}};
    }

    Case ewma() {
        // one position: sigma^2 = sum_t a_t r_t^2 with a_t = (1 - l) l^(t-1) / (1 - l^N)
        const double l = 0.5, scale = (1.0 - l) / (1.0 - std::pow(l, 4.0));
        const double sum = a * a + l * a * a + l * l * 4 * a * a + l * l * l * 4 * a * a;
        const double sd = std::sqrt(scale * sum), var = z99 * 100.0 * sd;
        const double es = 100.0 * sd * tail99;
        StandardOptions options;
        options.ewmaLambda = l;
        return {"EWMA, one position",
                book({100.0}, {swing}),
                options,
                var,
                es,
                var,
                {{sd, var, z99 * sd, var, 1.0, es, var}}};
    }

    Case historicalOne() {
        // losses -100 r: 1, -1, 2, -2 (times -1); the largest, k = 1, is at t = 3
        StandardOptions options;
        options.model = Model::historical;
        const double var = 2.0 * 2.0;
        return {"historical, one position",
                book({100.0}, {swing}, 4.0),
                options,
                var,
                var,
                var,
                {{s, var, var / 100.0, var, 1.0, var, var}}};
    }

    Case historicalNetShort() {
        // losses 50 r = 0.5, -0.5, 1, -1: the largest at t = 2, where the
        // long loses 2 and the short gains 3 of it
        StandardOptions options;
        options.model = Model::historical;
        return {"historical, net-short book",
                book({100.0, -150.0}, {swing, swing}),
                options,
                1.0,
                1.0,
                2.0 + 3.0,
                {{s, 2.0, -0.02, -2.0, -2.0, -2.0, 1.0 - 3.0},
                 {s, 3.0, -0.02, 3.0, 3.0, 3.0, 1.0 - 2.0}}};
    }

    Case historicalTies() {
        // N = 10 at 80 %: k = 2. Losses (1 + 2) = 3 at t = 0, 2 and 4 tie for
        // the second rank behind 5 at t = 1; the earliest, t = 0, is the VaR
        // scenario, and the tail is t = 1 and t = 0.
        const std::vector<double> r1{-0.01, -0.04, -0.02, 0.01, -0.03, 0.0, 0.0, 0.0, 0.0, 0.0};
        const std::vector<double> r2{-0.02, -0.01, -0.01, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
        StandardOptions options;
        options.model = Model::historical;
        const Inputs in = book({100.0, 100.0}, {r1, r2}, 1.0, 80.0);
        const double sd1 = quorvex::standard::sampleDeviation(in.returns.row(0), 10);
        const double sd2 = quorvex::standard::sampleDeviation(in.returns.row(1), 10);
        // standalone: the second largest of P1's losses 1, 4, 2, -1, 3 is 3,
        // of P2's 2, 1, 1 it is 1; without P1 the book loses what P2 loses
        return {"historical ties",
                in,
                options,
                3.0,
                (5.0 + 3.0) / 2.0,
                3.0 + 1.0,
                {{sd1, 3.0, 0.01, 1.0, 1.0 / 3.0, (4.0 + 1.0) / 2.0, 3.0 - 1.0},
                 {sd2, 1.0, 0.02, 2.0, 2.0 / 3.0, (1.0 + 2.0) / 2.0, 3.0 - 3.0}}};
    }

    Case cornishFisherSymmetric() {
        // symmetric returns: no skewness; m2 = 2.5 a^2, m4 = 8.5 a^4 over N,
        // so the excess kurtosis is 8.5 / 6.25 - 3
        StandardOptions options;
        options.model = Model::cornishFisher;
        const double q = normalQuantile(0.01), k = 8.5 / 6.25 - 3.0;
        const double g = q + (q * q * q - 3.0 * q) * k / 24.0;
        const double var = -2.0 * g * 100.0 * s;
        // without skewness the Edgeworth tail is phi(u) (1 + k He4(u) / 24), and
        // u He4(u) = He5(u) + 4 He3(u) with the integral of phi He_n up to g
        // -phi(g) He_(n-1)(g): E_G = -phi(g) (1 + k (g^4 - 2 g^2 - 1) / 24) / 0.01
        const double eg = -QuantLib::NormalDistribution()(g) *
                          (1.0 + k * (g * g * g * g - 2.0 * g * g - 1.0) / 24.0) / 0.01;
        const double es = -2.0 * eg * 100.0 * s;
        return {"Cornish-Fisher, one symmetric position",
                book({100.0}, {swing}, 4.0),
                options,
                var,
                es,
                nan,
                {{s, nan, var / 100.0, var, 1.0, es, nan}}};
    }

    class ClosedForms : public ::testing::TestWithParam<Case> {};

}

TEST_P(ClosedForms, FiguresFollowTheDefinitions) {
    const Case& c = GetParam();
    const StandardFigures f = standardFigures(c.inputs, c.options);
    expectFigure(f.var, c.var, "VaR");
    expectFigure(f.expectedShortfall, c.es, "ES");
    expectFigure(f.undiversifiedVaR, c.undiversified, "undiversified VaR");
    expectFigure(f.diversificationBenefit, c.undiversified - c.var, "diversification benefit");
    ASSERT_EQ(f.positions.size(), c.positions.size());
    for (std::size_t i = 0; i < c.positions.size(); ++i) {
        const StandardPosition& got = f.positions[i];
        const Expected& e = c.positions[i];
        const std::string at = " of position " + std::to_string(i + 1);
        EXPECT_EQ(got.productName, c.inputs.names[i]);
        EXPECT_EQ(got.value, c.inputs.values[i]);
        expectFigure(got.volatility, e.volatility, "volatility" + at);
        expectFigure(got.standaloneVaR, e.standalone, "standalone VaR" + at);
        expectFigure(got.marginalVaR, e.marginal, "marginal VaR" + at);
        expectFigure(got.componentVaR, e.component, "component VaR" + at);
        expectFigure(got.componentShare, e.share, "component share" + at);
        expectFigure(got.componentES, e.componentES, "component ES" + at);
        expectFigure(got.incrementalVaR, e.incremental, "incremental VaR" + at);
    }
}

INSTANTIATE_TEST_SUITE_P(Standard, ClosedForms,
                         ::testing::Values(onePosition(), twoUncorrelated(), netShort(),
                                           halfConfidence(), flatBeside(), allFlat(), ewma(),
                                           historicalOne(), historicalNetShort(), historicalTies(),
                                           cornishFisherSymmetric()));

TEST(StandardFigures, HistoricalFlatSeriesLosesPlusZero) {
    // nothing is lost on a flat series: the figures are +0, never -0 (which the JSON would show)
    StandardOptions options;
    options.model = Model::historical;
    const StandardFigures f =
        standardFigures(book({100.0, -50.0}, {{0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}}), options);
    EXPECT_EQ(f.var, 0.0);
    EXPECT_FALSE(std::signbit(f.var));
    EXPECT_FALSE(std::signbit(f.expectedShortfall));
    for (const StandardPosition& p : f.positions) {
        EXPECT_FALSE(std::signbit(p.standaloneVaR)) << p.productName;
        EXPECT_FALSE(std::signbit(p.componentVaR)) << p.productName;
    }
}
