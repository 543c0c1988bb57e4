// A rates book over the nodes of its curve: values, node sensitivities,
// coverage of the parallel risk, VaR and its contributions, and bad input.

#include <riskframework/rates.hpp>

#include <ql/currencies/america.hpp>
#include <ql/currencies/europe.hpp>
#include <ql/termstructures/yield/flatforward.hpp>
#include <ql/time/calendars/target.hpp>
#include <ql/time/daycounters/actual365fixed.hpp>

#include <gmock/gmock.h>

#include <boost/make_shared.hpp>

#include <cmath>
#include <functional>
#include <numeric>

namespace quorvex::test {
    namespace {

        using namespace QuantLib;
        using namespace quorvex::rates;
        using ::testing::AllOf;
        using ::testing::HasSubstr;

        // A Monday. The date helpers and the history rows count from it, so moving it changes the
        // day counts behind the expected figures.
        const Date asOf(17, March, 2025);

        // The rolled date of a tenor, as the nodes have it. 5Y from 17 March 2025 is Sunday 17
        // March 2030, so this gives Monday 18 March 2030; a zero bond maturing here pays exactly
        // on the node.
        Date after(const std::string& tenor) {
            return TARGET().advance(asOf, parseTenor(tenor, "test").period, Following, false);
        }
        //! a maturity as a bond file gives it: not adjusted
        Date plain(Integer years) {
            // For five years this stays on Sunday 17 March 2030, one day before after("5Y").
            return asOf + Period(years, Years);
        }
        // Actual days over 365, so rolled dates give uneven times: 6M is 184 / 365 = 0.504 and 5Y
        // is 1827 / 365 = 5.005.
        Time yearsTo(const Date& d) {
            return Actual365Fixed().yearFraction(asOf, d);
        }

        // The name "curve.csv" is part of the error texts expected further down, so it cannot be
        // changed here alone.
        MarketCurve curveOf(const std::vector<std::pair<std::string, Rate>>& quotes,
                            const Currency& currency = EURCurrency()) {
            std::vector<CurvePoint> points;
            for (const auto& [tenor, rate] : quotes)
                points.push_back(
                    CurvePoint{parseTenor(tenor, "test"), rate, "curve.csv: " + tenor});
            return MarketCurve::fromPoints(asOf, points, currency, "curve.csv");
        }

        // A single payment at maturity, which gives the closed forms one discount factor to deal
        // with. The text in where is the prefix that the error and warning checks look for.
        BondTerms zeroBond(const std::string& name, const Date& maturity, Real notional = 1e6) {
            BondTerms b;
            b.name = name;
            b.notional = notional;
            b.maturity = maturity;
            b.frequency = Once;
            b.where = "bonds.csv: " + name;
            return b;
        }

        BondTerms annualBond(const std::string& name, const Date& maturity, Real coupon,
                             Real notional = 1e6) {
            // The coupon is in percent, 3.0 for 3 %, unlike the curve's rates, which are
            // fractions.
            BondTerms b = zeroBond(name, maturity, notional);
            b.coupon = coupon;
            b.frequency = Annual;
            return b;
        }

        //! a history of the node rates: rates[row][node], one row a day from asOf - rows
        NodeHistory historyOf(const std::vector<std::string>& tenors,
                              const std::vector<std::vector<double>>& rates) {
            NodeHistory h;
            h.name = "history.csv";
            for (const std::string& t : tenors)
                h.columns.push_back(parseTenor(t, "test"));
            for (std::size_t j = 0; j < rates.size(); ++j) {
                // Calendar days, weekends included, oldest row first: with four rows the dates run
                // from 13 to 16 March 2025, so the last row is the day before asOf.
                h.dates.push_back(asOf - static_cast<Integer>(rates.size() - j));
                h.rows.push_back("history.csv: line " + std::to_string(j + 2));
                h.rates.push_back(rates[j]);
            }
            return h;
        }

        // Uncorrelated nodes with one common variance of the log discount factor moves: 1e-6 is a
        // standard deviation of 0.001, or 0.1 % of the discount factor. Tests that need
        // correlation overwrite the cells.
        GivenCovariance diagonal(const std::vector<std::string>& tenors, double variance) {
            GivenCovariance g;
            g.name = "covariance.csv";
            for (const std::string& t : tenors)
                g.tenors.push_back(parseTenor(t, "test"));
            g.values = Matrix(tenors.size(), tenors.size(), 0.0);
            for (Size k = 0; k < tenors.size(); ++k)
                g.values[k][k] = variance;
            return g;
        }

        // A curve whose rates differ at every tenor, so that interpolation shows.
        const std::vector<std::pair<std::string, Rate>> market{
            {"0D", 0.0360}, {"6M", 0.0350}, {"1Y", 0.0340},  {"2Y", 0.0310}, {"3Y", 0.0290},
            {"5Y", 0.0270}, {"7Y", 0.0265}, {"10Y", 0.0270}, {"30Y", 0.0280}};

        // Puts the bonds on the market curve above. The node list is parsed right here, so a bad
        // tenor throws while the book is being built, before analyse is reached.
        RatesBook bookOf(std::vector<BondTerms> bonds, const std::string& nodes,
                         CovarianceSource covariance, RatesSettings settings = {}) {
            return RatesBook{curveOf(market), parseTenors(nodes, "--nodes"), std::move(bonds),
                             std::move(covariance), settings};
        }

        // Leaves the history and the EWMA decay unset, so the given matrix is the one source of
        // covariance.
        CovarianceSource given(const GivenCovariance& g) {
            CovarianceSource c;
            c.given = g;
            return c;
        }

        // The tolerance is absolute; callers that want a relative one multiply it by the size of
        // the figure, with fabs where that can be negative.
        void expectClose(double calculated, double expected, double tolerance,
                         const std::string& what) {
            EXPECT_NEAR(calculated, expected, tolerance)
                << what << ": calculated " << calculated << ", expected " << expected;
        }

    }

    // The independent rebuild of the framework's example: a 5Y 3 % annual bond
    // of 1,000,000 on this curve, nodes 1Y/2Y/5Y/10Y, 6bp daily rate
    // volatility scaled by the node times, with fixed correlations.
    TEST(RatesBookTest, MatchesTheIndependentRebuildOfTheExample) {
        // The reference figures belong to this date, not to asOf, so the curve is built by hand
        // here: curveOf and after are tied to asOf.
        const Date today(15, March, 2024);
        std::vector<CurvePoint> points;
        for (const auto& [tenor, rate] : market)
            points.push_back(CurvePoint{parseTenor(tenor, "test"), rate, tenor});
        const MarketCurve curve = MarketCurve::fromPoints(today, points, EURCurrency(), "curve");
        const std::vector<std::string> tenors{"1Y", "2Y", "5Y", "10Y"};
        const double correlation[4][4] = {{1.00, 0.90, 0.75, 0.60},
                                          {0.90, 1.00, 0.90, 0.75},
                                          {0.75, 0.90, 1.00, 0.90},
                                          {0.60, 0.75, 0.90, 1.00}};
        // Used for its tenors and its 4 by 4 shape; the loop below fills every cell, the diagonal
        // included.
        GivenCovariance g = diagonal(tenors, 0.0);
        for (Size i = 0; i < 4; ++i)
            for (Size j = 0; j < 4; ++j) {
                // The times must be those of the rolled node dates, so the curve's own advance
                // places them: 1Y from 15 March 2024 is a Saturday and moves to 17 March 2025, 367
                // days on.
                const Date di = curve.advance(g.tenors[i].period);
                const Date dj = curve.advance(g.tenors[j].period);
                // Each node's deviation is 6bp times its time, as a rate move dr changes the log
                // discount factor by -t dr. For 1Y against 2Y this is 0.90 * 0.0006 * 1.0055 *
                // 0.0006 * 2.0027, about 6.5e-7.
                g.values[i][j] =
                    correlation[i][j] * 0.0006 * curve.time(di) * 0.0006 * curve.time(dj);
            }
        BondTerms bond = annualBond("5Y", TARGET().advance(today, 5, Years), 3.0);
        RatesSettings settings;
        RatesBook book{curve, parseTenors("1Y,2Y,5Y,10Y", "--nodes"), {bond}, given(g), settings};

        const RatesFigures f99 = analyse(book);
        expectClose(f99.value, 1011446.14, 0.005, "value");
        // The bond's last payment falls on the 5Y node, so nothing reaches 10Y and its sensitivity
        // is 0.
        const double sensitivities[] = {29150.60, 73378.77, 919641.89, 0.0};
        for (Size k = 0; k < 4; ++k)
            expectClose(f99.nodes[k].sensitivity, sensitivities[k], 0.005,
                        "sensitivity " + tenors[k]);
        // The settings are untouched up to here, so this figure also pins the default confidence
        // at 99.
        expectClose(f99.var, 6637.98, 0.005, "VaR at 99 %");
        book.settings.confidence = 95.0;
        // Only the quantile changes between the two runs: 4693.41 * 2.32635 / 1.64485 gives back
        // 6637.98.
        expectClose(analyse(book).var, 4693.41, 0.005, "VaR at 95 %");
        EXPECT_TRUE(f99.warnings.empty());
    }

    // Closed forms: a zero-coupon bond paid on a node date moves one for one
    // with that node's discount factor and not at all with the others, and
    // the VaR is z sqrt(T s'Cs) with C the covariance of -t_k dr_k.
    TEST(RatesBookTest, ZeroBondsOnNodesHaveClosedFormSensitivitiesAndVaR) {
        // Four rows make three daily moves for each node, in the column order 1Y, 5Y.
        const std::vector<std::vector<double>> rates{
            {0.030, 0.032}, {0.031, 0.0325}, {0.0295, 0.0322}, {0.0302, 0.0330}};
        const Time t1 = yearsTo(after("1Y")), t2 = yearsTo(after("5Y"));
        // the moves x_k = -t_k dr_k, by hand
        std::vector<double> x1, x2;
        for (std::size_t j = 1; j < rates.size(); ++j) {
            // A rise in the rate is a fall in the discount factor, hence the minus sign. The first
            // 1Y move is -1 * (0.031 - 0.030) = -0.001, as the 1Y time is exactly 1.
            x1.push_back(-t1 * (rates[j][0] - rates[j - 1][0]));
            x2.push_back(-t2 * (rates[j][1] - rates[j - 1][1]));
        }
        const auto mean = [](const std::vector<double>& x) {
            return std::accumulate(x.begin(), x.end(), 0.0) / static_cast<double>(x.size());
        };
        // Divides by the number of moves less one, so the three moves here are divided by 2; for
        // the 1Y node this gives a variance of about 1.86e-6.
        const auto sampleCov = [&](const std::vector<double>& a, const std::vector<double>& b) {
            double s = 0.0;
            for (std::size_t j = 0; j < a.size(); ++j)
                s += (a[j] - mean(a)) * (b[j] - mean(b));
            return s / static_cast<double>(a.size() - 1);
        };
        const double c11 = sampleCov(x1, x1), c12 = sampleCov(x1, x2), c22 = sampleCov(x2, x2);

        // With a history and no EWMA decay, the covariance is the plain sample one, which is what
        // sampleCov rebuilds.
        CovarianceSource history;
        history.history = historyOf({"1Y", "5Y"}, rates);
        RatesSettings settings;
        // Ten intervals multiply the variances by 10 and so the VaR by sqrt(10), about 3.16.
        settings.horizon = 10.0;
        const RatesFigures f =
            analyse(bookOf({zeroBond("A", after("1Y"), 2e6), zeroBond("B", after("5Y"), -1e6)},
                           "1Y,5Y", history, settings));

        const double vA = f.bonds[0].nodeValue, vB = f.bonds[1].nodeValue;
        // With t1 = 1 this is 2e6 * exp(-0.034), about 1.933 million. The same value must come
        // back as the sensitivity to the bond's own node.
        expectClose(vA, 2e6 * std::exp(-0.0340 * t1), 1e-6, "value of A");
        expectClose(f.bonds[0].sensitivities[0], vA, 1e-6 * std::fabs(vA), "A on 1Y");
        expectClose(f.bonds[0].sensitivities[1], 0.0, 1e-6, "A on 5Y");
        // B is a short position, so its value and its sensitivity are both negative and the
        // tolerance needs fabs.
        expectClose(f.bonds[1].sensitivities[1], vB, 1e-6 * std::fabs(vB), "B on 5Y");
        expectClose(f.bonds[1].sensitivities[0], 0.0, 1e-6, "B on 1Y");
        // The matrix stays per interval and is not scaled by the horizon, unlike the node
        // volatility checked below, which contains the factor 10.
        expectClose(f.covariance.perInterval[0][1], c12, 1e-18, "covariance 1Y/5Y");

        const double z = 2.3263478740408408; // Phi^-1(0.99), tables
        // The cross term is negative because vA and vB have opposite signs while c12 is positive:
        // the short bond offsets part of the long one.
        const double expected =
            z * std::sqrt(10.0 * (vA * vA * c11 + 2 * vA * vB * c12 + vB * vB * c22));
        expectClose(f.var, expected, 1e-9 * expected, "VaR");
        // Absolute values are added here, so the short position gives no relief and this figure is
        // the upper bound of the VaR.
        expectClose(f.undiversifiedVaR,
                    z * std::sqrt(10.0) *
                        (std::fabs(vA) * std::sqrt(c11) + std::fabs(vB) * std::sqrt(c22)),
                    1e-9 * expected, "undiversified VaR");
        // The components split the VaR without remainder, by node and again by bond, so both sums
        // must return the same total.
        expectClose(f.nodes[0].componentVaR + f.nodes[1].componentVaR, f.var, 1e-9 * f.var,
                    "node components");
        expectClose(f.bonds[0].componentVaR + f.bonds[1].componentVaR, f.var, 1e-9 * f.var,
                    "bond components");
        expectClose(f.bonds[0].standaloneVaR, z * std::sqrt(10.0 * c11) * vA, 1e-9 * vA,
                    "standalone VaR of A");
        expectClose(f.nodes[1].volatility, std::sqrt(10.0 * c22), 1e-15, "volatility of 5Y");
        EXPECT_TRUE(f.warnings.empty());
    }

    // EWMA: zero mean, the newest move weighted 1/(1 + lambda) of two.
    TEST(RatesBookTest, EwmaCovarianceWeightsTheNewestMoveMost) {
        const double lambda = 0.9, t = yearsTo(after("2Y"));
        CovarianceSource history;
        history.history = historyOf({"2Y"}, {{0.030}, {0.031}, {0.029}});
        history.ewma = lambda;
        const RatesFigures f = analyse(bookOf({zeroBond("A", after("2Y"))}, "2Y", history));
        // The moves are 0.030 to 0.031 and then 0.031 to 0.029. Their signs are dropped, since
        // with a zero mean they enter just as squares.
        const double older = t * 0.001, newer = t * 0.002;
        // With t = 2 the moves are 0.002 and 0.004, so the variance is (1.6e-5 + 0.9 * 4e-6) /
        // 1.9, about 1.03e-5. Dividing by 1 + lambda makes the two weights add up to 1.
        const double expected = (newer * newer + lambda * older * older) / (1.0 + lambda);
        expectClose(f.covariance.perInterval[0][0], expected, 1e-15, "EWMA variance");
        EXPECT_EQ(f.covariance.method, "ewma");
        // Observations count moves, not rows: three rows give two.
        EXPECT_EQ(f.covariance.observations, 2u);
    }

    // Flat buckets: a cash flow at t before the first node carries t/t_1 of
    // its value on that node, one past the last node t/t_L, and the key-rate
    // DV01s add up to the parallel DV01.
    TEST(RatesBookTest, FlatBucketsCarryTheWholeParallelRisk) {
        RatesSettings settings;
        settings.buckets = Buckets::flat;
        // A larger shift would leave a second-order term in the sensitivities, and the checks
        // below compare with the derivative to about 1e-5 or better.
        settings.shift = 1e-8; // close to the derivative
        const Date early = after("6M"), late = after("10Y");
        const RatesFigures f = analyse(bookOf(
            {zeroBond("6M", early), zeroBond("10Y", late), annualBond("15Y", plain(15), 4.0)},
            "1Y,2Y,5Y", given(diagonal({"1Y", "2Y", "5Y"}, 1e-6)), settings));
        const Time t1 = yearsTo(after("1Y")), tL = yearsTo(after("5Y"));
        const BondFigures& e = f.bonds[0];
        const BondFigures& l = f.bonds[1];
        // Raising the 1Y discount factor by a fraction x lowers the flat rate by x / t1, which
        // lifts a payment at t by x t / t1. At 6M that is 184 / 365, about half the value.
        expectClose(e.sensitivities[0], e.nodeValue * yearsTo(early) / t1, 1e-5 * e.nodeValue,
                    "6M on 1Y");
        // Past the last node the share exceeds 1: 3654 days against 1827 make it exactly 2, so the
        // bond moves by twice its value per unit shift of the 5Y factor.
        expectClose(l.sensitivities[2], l.nodeValue * yearsTo(late) / tL, 1e-5 * l.nodeValue,
                    "10Y on 5Y");
        // flat: past the last node the rate is the 5Y rate
        expectClose(l.nodeValue, 1e6 * std::exp(-0.0270 * yearsTo(late)), 1e-6, "10Y node value");
        // A share of 1 for the early, the late and the coupon bond alike shows that no cash flow
        // escapes the buckets on either side.
        for (const BondFigures& b : f.bonds) {
            ASSERT_TRUE(b.captured.has_value());
            expectClose(*b.captured, 1.0, 1e-6, "share captured by " + b.name);
        }
        expectClose(f.keyRateDV01, f.parallelDV01, 1e-6 * f.parallelDV01, "sum of key rates");
        EXPECT_TRUE(f.warnings.empty());
    }

    // Fixed buckets: risk outside the nodes is not carried, and each bond
    // paying there is named with the share of its parallel DV01 captured.
    TEST(RatesBookTest, FixedBucketsWarnOfCashFlowsOutsideTheNodes) {
        // Buckets are left at their default, which is the fixed kind.
        CovarianceSource c = given(diagonal({"1Y", "2Y", "5Y"}, 1e-6));
        RatesSettings settings;
        settings.shift = 1e-8;
        // The order matters: warnings come out in the order of the bonds, and the checks below use
        // the positions. The 3Y bond pays inside the nodes and must stay silent.
        const std::vector<BondTerms> bonds{annualBond("10Y", plain(10), 3.0),
                                           zeroBond("6M", after("6M")),
                                           annualBond("3Y", plain(3), 3.0)};
        const RatesFigures f = analyse(bookOf(bonds, "1Y,2Y,5Y", c, settings));
        ASSERT_EQ(f.warnings.size(), 2u);
        // The 10Y bond has ten coupons and the redemption, 11 flows in all; the five coupons of
        // years 6 to 10 and the redemption lie past the 5Y node, which makes 6.
        EXPECT_THAT(f.warnings[0],
                    AllOf(HasSubstr("bonds.csv: 10Y: bond 10Y: 6 of its 11 cash flows fall outside "
                                    "the nodes 1Y to 5Y (6 after the last)"),
                          HasSubstr("capture 4.5")));
        EXPECT_THAT(f.warnings[1], AllOf(HasSubstr("bond 6M: 1 of its 1 cash flows falls outside "
                                                   "the nodes 1Y to 5Y (1 before the first)"),
                                         HasSubstr("capture 50.")));
        // 6M against a rate that runs linearly from the fixed reference point to 1Y
        const double t = yearsTo(after("6M")), t1 = yearsTo(after("1Y"));
        // With the reference point held, a move of the 1Y rate reaches 6M in the proportion t / t1
        // = 184 / 365 = 0.504, while a parallel move reaches it in full. That is the "50." in the
        // warning.
        expectClose(*f.bonds[1].captured, t / t1, 1e-6, "share of 6M");
        expectClose(*f.bonds[2].captured, 1.0, 1e-6, "share of 3Y");
        // past the last node the node curve is the market's, and carries no risk
        EXPECT_LT(*f.bonds[0].captured, 0.05);

        // Same book, but the first warning now stops the analysis, so the error names the 10Y
        // bond.
        settings.strict = true;
        EXPECT_THAT([&] { analyse(bookOf(bonds, "1Y,2Y,5Y", c, settings)); },
                    ::testing::ThrowsMessage<Error>(
                        AllOf(HasSubstr("bond 10Y"), HasSubstr("an error with --strict"))));
    }

    // The value on the node curve differs from the market's where the market
    // curve has points between the nodes; the gap is node value minus value.
    TEST(RatesBookTest, ValuesOnMarketAndNodeCurves) {
        // 3Y is a quoted point of the market curve but not a node, so the two curves disagree
        // here.
        const Date d = after("3Y");
        const RatesFigures f =
            analyse(bookOf({zeroBond("3Y", d)}, "2Y,5Y", given(diagonal({"2Y", "5Y"}, 1e-6))));
        const Time t = yearsTo(d), t2 = yearsTo(after("2Y")), t5 = yearsTo(after("5Y"));
        // The node curve is linear in the zero rate between 2Y and 5Y: about a third of the way
        // along it gives 2.967 % against the quoted 2.90 %, so the node value is about 1,830 lower
        // and the gap negative.
        const double nodeRate = 0.0310 + (0.0270 - 0.0310) * (t - t2) / (t5 - t2);
        expectClose(f.value, 1e6 * std::exp(-0.0290 * t), 1e-6, "market value");
        expectClose(f.nodeValue, 1e6 * std::exp(-nodeRate * t), 1e-6, "node value");
        expectClose(f.gap, f.nodeValue - f.value, 1e-9, "gap");
    }

    TEST(RatesBookTest, PricesPastTheCurvesEndOnlyWithExtrapolation) {
        const std::vector<BondTerms> bonds{zeroBond("40Y", after("40Y"))};
        const CovarianceSource c = given(diagonal({"1Y", "10Y"}, 1e-6));
        // The message has to name the payment date, the last curve point with its date, and the
        // option that allows the pricing.
        EXPECT_THAT([&] { analyse(bookOf(bonds, "1Y,10Y", c)); },
                    ::testing::ThrowsMessage<Error>(AllOf(
                        HasSubstr("bonds.csv: 40Y: bond 40Y pays on " + isoDate(after("40Y"))),
                        HasSubstr("past the end of curve.csv, 30Y (" + isoDate(after("30Y")) + ")"),
                        HasSubstr("--extrapolate"))));
        RatesSettings settings;
        settings.extrapolate = true;
        const RatesFigures f = analyse(bookOf(bonds, "1Y,10Y", c, settings));
        // Past 30Y the last quoted rate of 2.80 % is held constant for the zero rate; no slope is
        // carried on.
        expectClose(f.value, 1e6 * std::exp(-0.0280 * yearsTo(after("40Y"))), 1e-6,
                    "flat at the last rate");
    }

    // A curve without a calendar gets TARGET: a node that TARGET moves off a
    // holiday lands on the next business day.
    TEST(RatesBookTest, CurveWithoutCalendarGetsTarget) {
        // FlatForward with a fixed reference date has no calendar of its own, so the one found
        // below must come from MarketCurve.
        auto flat = boost::make_shared<FlatForward>(Date(1, January, 2025), 0.03, Actual365Fixed());
        const MarketCurve curve(flat, EURCurrency(), "flat curve");
        ASSERT_FALSE(curve.calendar().empty());
        const NodeSet nodes(curve, parseTenors("1Y", "--nodes"), false);
        EXPECT_EQ(nodes.date(0), Date(2, January, 2026)); // 1 January is a TARGET holiday
    }

    // Every bad input gives an error that names it; none gives a NaN figure.
    TEST(RatesBookTest, RefusesBadInputNamingIt) {
        const CovarianceSource c3 = given(diagonal({"1Y", "2Y", "5Y"}, 1e-6));
        const std::vector<BondTerms> oneBond{annualBond("5Y", plain(5), 3.0)};
        // The book is a function and not a value because some inputs already fail while it is
        // being built; calling it inside the try block catches those errors too. Every part of
        // message must appear in the error text.
        struct Case {
            std::string what;
            std::function<RatesBook()> book;
            std::vector<std::string> message;
        };
        // The returned lambda captures by copy, since change is a parameter that no longer exists
        // once withSettings has returned.
        auto withSettings = [&](std::function<void(RatesSettings&)> change) {
            return [=] {
                RatesSettings s;
                change(s);
                return bookOf(oneBond, "1Y,2Y,5Y", c3, s);
            };
        };
        auto withNodes = [&](const std::string& nodes) {
            return [=] { return bookOf(oneBond, nodes, c3); };
        };
        // Starts from a valid diagonal matrix and applies the change before the matrix is wrapped,
        // so the change is the one defect in the book.
        auto withCovariance = [&](std::function<void(Matrix&)> change) {
            return [=] {
                GivenCovariance g = diagonal({"1Y", "2Y", "5Y"}, 1e-6);
                change(g.values);
                return bookOf(oneBond, "1Y,2Y,5Y", given(g));
            };
        };
        const double nan = std::numeric_limits<double>::quiet_NaN();
        // Each entry spoils one thing in an otherwise valid book, so the expected message can be
        // traced to that input. Texts with several parts leave out the computed numbers in
        // between.
        const std::vector<Case> cases{
            {"zero shift",
             withSettings([](RatesSettings& s) { s.shift = 0.0; }),
             {"shift must be a finite number other than 0, not 0"}},
            {"NaN shift",
             withSettings([=](RatesSettings& s) { s.shift = nan; }),
             {"shift must be a finite number other than 0"}},
            {"shift of -1",
             withSettings([](RatesSettings& s) { s.shift = -1.0; }),
             {"shift -1 would make a node's discount factor zero or negative"}},
            {"fraction confidence",
             withSettings([](RatesSettings& s) { s.confidence = 0.99; }),
             {"confidence 0.99 looks like a fraction: give 99"}},
            {"zero horizon",
             withSettings([](RatesSettings& s) { s.horizon = 0.0; }),
             {"horizon must be a positive number"}},
            {"VaR currency",
             withSettings([](RatesSettings& s) { s.currency = USDCurrency(); }),
             {"the VaR is asked in USD but curve.csv is in EUR"}},
            {"unsorted nodes",
             withNodes("1Y,5Y,2Y"),
             {"node 2Y (" + isoDate(after("2Y")) + ") comes after node 5Y", "increasing order"}},
            {"duplicate nodes",
             withNodes("1Y,12M,5Y"),
             {"node 12M falls on " + isoDate(after("1Y")) + ", as node 1Y does"}},
            {"node at the reference date",
             withNodes("0D,1Y"),
             {"node 0D falls on 2025-03-17, not after the reference date 2025-03-17"}},
            {"node past the curve",
             withNodes("1Y,40Y"),
             {"node 40Y", "past the end of curve.csv, 30Y", "--extrapolate"}},
            {"not a tenor",
             [&] { return bookOf(oneBond, "1Y,5X", c3); },
             {"--nodes: '5X' is not a tenor"}},
            {"bond currency",
             [&] {
                 // A changed copy, so the shared bond stays valid for the other cases.
                 std::vector<BondTerms> b = oneBond;
                 b[0].currency = USDCurrency();
                 return bookOf(b, "1Y,2Y,5Y", c3);
             },
             {"bonds.csv: 5Y: bond 5Y is in USD but curve.csv is in EUR"}},
            {"zero notional",
             [&] { return bookOf({annualBond("Z", plain(5), 3.0, 0.0)}, "1Y,2Y,5Y", c3); },
             {"bonds.csv: Z: bond Z needs a finite notional other than 0"}},
            {"matured bond",
             [&] { return bookOf({zeroBond("M", asOf)}, "1Y,2Y,5Y", c3); },
             {"bond M matures on 2025-03-17, not after the as-of date"}},
            {"covariance not symmetric",
             withCovariance([](Matrix& m) { m[0][1] = 1e-7; }),
             {"covariance.csv: not symmetric: nodes 1Y and 2Y give"}},
            {"covariance with correlation above 1",
             withCovariance([](Matrix& m) { m[1][2] = m[2][1] = 2e-6; }),
             {"not positive semi-definite: nodes 2Y and 5Y have a correlation of 2"}},
            {"covariance with a negative eigenvalue",
             withCovariance([](Matrix& m) {
                 // Each pair on its own is a valid correlation of 0.9 in size, but the three signs
                 // contradict each other: 1Y and 5Y both follow 2Y, yet oppose one another. The
                 // smallest eigenvalue is (1 - 2 * 0.9) * 1e-6 = -8e-7, which a check of pairs
                 // alone would miss.
                 m[0][1] = m[1][0] = m[1][2] = m[2][1] = 0.9e-6;
                 m[0][2] = m[2][0] = -0.9e-6;
             }),
             {"not positive semi-definite: it has an eigenvalue of", "mostly on nodes 1Y and"}},
            {"negative variance",
             withCovariance([](Matrix& m) { m[2][2] = -1e-6; }),
             {"node 5Y has a negative variance"}},
            {"NaN covariance",
             withCovariance([=](Matrix& m) { m[1][1] = nan; }),
             {"the covariance of node 2Y is not a finite number"}},
            {"covariance without a node",
             [&] {
                 return bookOf(oneBond, "1Y,2Y,5Y", given(diagonal({"1Y", "2Y"}, 1e-6)));
             },
             {"covariance.csv: no row and column for node 5Y (it has 1Y, 2Y)"}},
            {"history without a node",
             [&] {
                 CovarianceSource h;
                 // Three rows are enough for a sample covariance, so the missing 5Y column is what
                 // gets reported.
                 h.history = historyOf({"1Y", "2Y"}, {{0.01, 0.01}, {0.02, 0.02}, {0.03, 0.01}});
                 return bookOf(oneBond, "1Y,2Y,5Y", h);
             },
             {"history.csv: no column for node 5Y (it has 1Y, 2Y)"}},
            {"history too short",
             [&] {
                 CovarianceSource h;
                 // Two rows give a single move, and a sample covariance of one move would divide
                 // by zero.
                 h.history = historyOf({"1Y"}, {{0.01}, {0.02}});
                 return bookOf({zeroBond("A", after("1Y"))}, "1Y", h);
             },
             {"history.csv: 2 dated rows give 1 moves; the sample covariance needs at least 2"}},
            {"EWMA decay of 1",
             [&] {
                 CovarianceSource h;
                 h.history = historyOf({"1Y"}, {{0.01}, {0.02}});
                 // The history is as short as in the case before, yet the message must be about
                 // the decay.
                 h.ewma = 1.0;
                 return bookOf({zeroBond("A", after("1Y"))}, "1Y", h);
             },
             {"EWMA decay must lie between 0 and 1, not 1"}},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            // Building and analysing are both inside, as either may raise the error. An exception
            // of a type other than QuantLib's Error is not caught and ends the test as a failure.
            try {
                const RatesFigures f = analyse(c.book());
                // Records the failure and goes on, so one accepted bad input does not hide the
                // remaining cases.
                ADD_FAILURE() << "no error; VaR " << f.var;
            } catch (const Error& e) {
                for (const std::string& part : c.message)
                    EXPECT_THAT(e.what(), HasSubstr(part));
            }
        }
    }

}

namespace quorvex::test {

    // The exact quantile against 30-digit values of Phi^-1 at the decimal
    // probabilities; the doubles nearest them move the quantile by under 3e-16.
    TEST(RatesQuantileTest, IsExactToAFewUlp) {
        const std::vector<std::pair<double, double>> references{
            {0.95, 1.64485362695147271486384890799},
            {0.975, 1.95996398454005423552459443052},
            {0.99, 2.32634787404084110088560616335},
            {0.995, 2.57582930354890038415874145434}};
        // The tolerance is relative: at 99 % it is about 2.3e-15, roughly five steps of a double
        // near 2.33.
        for (const auto& [p, z] : references)
            EXPECT_NEAR(rates::normalQuantile(p), z, 1e-15 * z) << "p = " << p;
        // The quantile at probability 1 is infinite, so it must be refused and not returned.
        EXPECT_THROW(rates::normalQuantile(1.0), QuantLib::Error);
    }

}
