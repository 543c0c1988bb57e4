// A euro bond position on a yield curve with four risk metrics nodes: its
// sensitivity to each node and its RiskMetrics value-at-risk.

#include <riskframework/marketdata.hpp>
#include <riskframework/riskfactors.hpp>
#include <riskframework/riskmetrics_var.hpp>
#include <riskframework/varposition.hpp>

#include <ql/currencies/europe.hpp>
#include <ql/instruments/bonds/fixedratebond.hpp>
#include <ql/math/interpolations/linearinterpolation.hpp>
#include <ql/pricingengines/bond/discountingbondengine.hpp>
#include <ql/settings.hpp>
#include <ql/termstructures/yield/zerocurve.hpp>
#include <ql/time/calendars/target.hpp>
#include <ql/time/daycounters/actual365fixed.hpp>
#include <ql/time/schedule.hpp>

#include <boost/make_shared.hpp>

#include <cmath>
#include <exception>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

using namespace QuantLib;
using quorvex::MarketDataObject;
using quorvex::MarketDataObjectYieldCurve;
using quorvex::RiskFactor;
using quorvex::RiskFactorYC;
using quorvex::RiskMetricsVaR;
using quorvex::VaRPosition;

namespace {
    // QuantLib prints periods and dates in pieces; a field width needs them whole.
    template <class T> std::string text(const T& value) {
        // A fresh stream starts with default formatting, so the fixed notation and precision set
        // on std::cout below don't reach these strings.
        std::ostringstream out;
        out << value;
        return out.str();
    }
}

// The quoted curve serves twice: the bond's engine discounts on it directly, and the framework's
// curve is built from it at four nodes. The risk factors refer to that second curve through the
// marketData handle. The exit status is 0 when the figures checked at the end are finite, and 1 on
// a non-finite one or on an exception.
int main() {
    try {
        const Date today(15, March, 2024);
        // QuantLib's evaluation date is shared by the whole process and falls back to the system
        // date when unset. Setting it first ties the bond's settlement to the same day as the
        // curve, whatever day the program runs.
        Settings::instance().evaluationDate() = today;
        const Calendar calendar = TARGET();
        const DayCounter dayCounter = Actual365Fixed();
        EURCurrency eur;

        // The market curve: continuously compounded zero rates.
        std::vector<Date> dates;
        std::vector<Rate> rates;
        // The curve takes its first date as reference date, so the list must start at zero days.
        // 15 March 2024 is a Friday and a business day, so that entry stays on today. The tenors
        // must ascend, because the curve needs increasing dates.
        const std::vector<std::pair<Period, Rate>> quotes{
            {Period(0, Days), 0.0360},  {Period(6, Months), 0.0350}, {Period(1, Years), 0.0340},
            {Period(2, Years), 0.0310}, {Period(3, Years), 0.0290},  {Period(5, Years), 0.0270},
            {Period(7, Years), 0.0265}, {Period(10, Years), 0.0270}, {Period(30, Years), 0.0280}};
        for (const auto& [tenor, rate] : quotes) {
            // Following moves a date that falls on a holiday forward: one year ahead is Saturday
            // 15 March 2025, which becomes Monday 17 March. The volatilities and the printed table
            // use the same rule, so their dates agree with these.
            dates.push_back(calendar.advance(today, tenor, Following));
            rates.push_back(rate);
        }
        auto market = boost::make_shared<ZeroCurve>(dates, rates, dayCounter, calendar);

        // The curve as the framework sees it: resampled at its risk metrics nodes.
        const std::vector<Period> nodes{Period(1, Years), Period(2, Years), Period(5, Years),
                                        Period(10, Years)};
        auto curve = boost::make_shared<MarketDataObjectYieldCurve>(eur, market, nodes);
        Handle<MarketDataObject> marketData(curve);

        // The position: 10,000 bonds of face 100 paying 3% a year for five years.
        Schedule schedule(today, today + Period(5, Years), Period(1, Years), calendar, Following,
                          Following, DateGeneration::Forward, false);
        // Coupons accrue on actual days over 365 between adjusted dates, so they differ a little
        // from 3. The first period, 15 March 2024 to 17 March 2025, has 367 days and pays 100 *
        // 0.03 * 367 / 365, about 3.016.
        auto bond = boost::make_shared<FixedRateBond>(0, 100.0, schedule, std::vector<Rate>{0.03},
                                                      dayCounter, Following, 100.0, today);
        // An instrument without an engine raises an error when asked for its value, so the engine
        // goes in before the position is built on the bond.
        bond->setPricingEngine(
            boost::make_shared<DiscountingBondEngine>(Handle<YieldTermStructure>(market)));
        auto position = boost::make_shared<VaRPosition>(bond, eur, eur, 10000.0);

        // One risk factor per node: the node's discount factor moved by 0.01%.
        const Real shift = 0.0001;
        // Factor i belongs to nodes[i]. The covariance rows and the printed sensitivities rely on
        // the same order, so a change to the node list also needs a matching correlation matrix.
        std::vector<boost::shared_ptr<RiskFactor>> factors;
        for (const Period& node : nodes)
            factors.push_back(boost::make_shared<RiskFactorYC>(marketData, node, shift));

        // One-day covariance of the relative moves of the node discount factors:
        // a move of a zero rate by dr moves the discount factor at time t by about
        // -t dr, so with 6bp daily rate volatility the factor volatility is t * 0.0006.
        const std::vector<std::vector<Real>> correlation{{1.00, 0.90, 0.75, 0.60},
                                                         {0.90, 1.00, 0.90, 0.75},
                                                         {0.75, 0.90, 1.00, 0.90},
                                                         {0.60, 0.75, 0.90, 1.00}};
        // Times come from the adjusted dates. The one-year node lies 367 days out, giving 0.0006 *
        // 367 / 365, about 0.0603%; the five-year node lies 1826 days out, giving about 0.3002%.
        std::vector<Real> volatility;
        for (const Period& node : nodes)
            volatility.push_back(
                0.0006 * dayCounter.yearFraction(today, calendar.advance(today, node, Following)));
        // The diagonal holds variances, since the correlation there is 1. For the one-year and
        // two-year nodes the entry is 0.90 * 0.000603 * 0.001202, about 6.5e-7. The correlation
        // table must stay symmetric for this matrix to be a covariance.
        Matrix covariance(nodes.size(), nodes.size());
        for (Size i = 0; i < nodes.size(); ++i)
            for (Size j = 0; j < nodes.size(); ++j)
                covariance[i][j] = correlation[i][j] * volatility[i] * volatility[j];

        RiskMetricsVaR var99(eur, position, 0.99, factors, covariance);
        const std::vector<Real> sensitivities = var99.sensitivities();

        // Fixed notation and a precision stay on the stream until changed, while setw holds for
        // the next item alone. That is why widths are repeated below and precision is set again
        // where it differs.
        std::cout << std::fixed;
        std::cout << "Bond position on " << today << ", in EUR\n\n";
        std::cout << "position: 10000 x 3% annual bond, face 100, maturing " << bond->maturityDate()
                  << "\nvalue: " << std::setprecision(2) << position->value() << "\n\n";

        std::cout << "node  date               zero rate  sensitivity  change for +0.01% DF\n";
        for (Size i = 0; i < nodes.size(); ++i) {
            // The rate shown is read back from the framework's curve at the node date, not copied
            // from the quotes, so it shows what the factors work on.
            const Date d = calendar.advance(today, nodes[i], Following);
            const Rate r =
                curve->zeroCurve()->zeroRate(d, dayCounter, Continuous, NoFrequency).rate();
            std::cout << std::left << std::setw(6) << text(nodes[i]) << std::setw(19) << text(d)
                      << std::right << std::setprecision(4) << std::setw(8) << r * 100.0 << "%"
                      << std::setprecision(2) << std::setw(13) << sensitivities[i] << std::setw(22)
                      << sensitivities[i] * shift << "\n";
        }

        std::cout << "\none-day volatility of the node discount factors:";
        for (Real v : volatility)
            std::cout << " " << std::setprecision(4) << v * 100.0 << "%";
        std::cout << "\n\n";

        // Position, factors and covariance are those of var99, so the two VaR figures differ
        // through the confidence level alone.
        RiskMetricsVaR var95(eur, position, 0.95, factors, covariance);
        const Real at99 = var99.valueAtRisk(), at95 = var95.valueAtRisk();
        std::cout << "one-day RiskMetrics VaR at 95%: " << std::setprecision(2) << at95 << "\n"
                  << "one-day RiskMetrics VaR at 99%: " << at99 << "\n";

        // The check comes after printing, so a bad figure is still visible in the output while the
        // exit status tells a calling script not to use it.
        for (Real figure : {at95, at99, position->value()}) {
            if (!std::isfinite(figure)) {
                std::cerr << "error: a figure is not finite\n";
                return 1;
            }
        }
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "error: " << e.what() << "\n";
        return 1;
    }
}
