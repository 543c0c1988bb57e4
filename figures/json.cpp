// The run's figures as JSON.

#include <figures/json.hpp>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace quorvex {

    // Copies a calculation's figures into plain structures and turns those into JSON text.
    // documentFigures and inputsOf only read the calculator: the first takes its results, the
    // second the data it worked on. resultJson then joins the document's figures with the standard
    // figures and backtest handed to it by the caller. The JSON type keeps keys in insertion
    // order, so the order of the assignments is the order in the text.
    std::string documentText(const std::string& stored) {
        if (!stored.empty() && stored.back() == '\0')
            return stored.substr(0, stored.size() - 1);
        return stored;
    }

    // The code is asked for only when the currency holds data, since an empty one has no code to
    // give.
    std::string currencyCode(const QuantLib::Currency& currency) {
        return currency.empty() ? std::string() : currency.code();
    }

    namespace {

        using json = nlohmann::ordered_json;

        /*! A figure rounded to two decimals, as the nearest double to its
            decimal text: the rounding's last-bit noise (25.900000000000002)
            would otherwise show in the JSON text.
        */
        double reported(double value) {
            // Infinities and NaN need no tidying; the JSON library writes them as null.
            if (!std::isfinite(value))
                return value;
            char text[40];
            // Fifteen significant digits drop the noise in the last bits: 25.900000000000002
            // prints as 25.9, which strtod reads back as the double nearest to 25.9. The longest
            // such text, with sign, point and exponent, fits well within the buffer.
            std::snprintf(text, sizeof text, "%.15g", value);
            return std::strtod(text, nullptr);
        }

        // An index past the end gives NaN instead of failing, so a vector shorter than the
        // analysis rows shows up as null in the JSON.
        double at(const std::vector<double>& values, std::size_t i) {
            return i < values.size() ? values[i] : std::numeric_limits<double>::quiet_NaN();
        }

        //! an unrounded figure; null where it is not a finite number
        json figure(double value) {
            return std::isfinite(value) ? json(value) : json(nullptr);
        }

        // value() takes the bare number of an amount. The currency shown beside the summary comes
        // from the parameters instead.
        DocumentFigures::Summary summaryOf(const CVaR::VaR_Summary& s) {
            DocumentFigures::Summary out;
            out.portfolioValue = s.PortfolioValue.value();
            out.var = s.VaR.value();
            out.varPercent = s.VaRPercent;
            out.expectedLoss = s.ExpectedLoss.value();
            out.expectedLossPercent = s.ExpectedLossPercent;
            out.undiversifiedVaR = s.UndiversifiedVaR.value();
            out.diversificationBenefit = s.DiversificationBenefit;
            out.expectedShortfall = s.ExpectedShortfall.value();
            out.expectedShortfallPercent = s.ExpectedShortfallPercent;
            return out;
        }

        // Joins the analysis row with the entries of the same index in the weight and fraction
        // vectors, which must therefore be in the same order as the rows. The row itself is read
        // unchecked, so i must be below analysis.size().
        DocumentFigures::Position positionOf(const CVaR& c, std::size_t i) {
            const CVaR::VaR_Analysis& row = c.analysis[i];
            DocumentFigures::Position out;
            out.productName = documentText(row.ProductName);
            out.currentValue = row.CurrentValue.value();
            out.marginalVaR = row.MarginalVaR.value();
            out.marginalVaRPercent = row.MarginalVaRPercent;
            out.componentVaR = row.ComponentVaR.value();
            out.componentVaRPercent = row.ComponentVaRPercent;
            out.incrementalVaR = row.IncrementalVaR.value();
            out.incrementalVaRPercent = row.IncrementalVaRPercent;
            out.weight = at(c.weights, i);
            out.marginalFraction = at(c.marginalVaR, i);
            out.componentFraction = at(c.componentVaR, i);
            out.incrementalFraction = at(c.incrementalVaR, i);
            return out;
        }

    }

    DocumentFigures documentFigures(const CVaR& c) {
        DocumentFigures f;
        const CVaR::VaR_Parameters& p = c.parameters;
        // Filled by position, like the fractions below: the order must match the declarations in
        // DocumentFigures, as the compiler cannot tell one double from another.
        f.parameters = {p.holdingPeriod, p.confidenceLevel, p.simulationCount,
                        documentText(p.varModel), currencyCode(p.reportingCurrency)};
        f.summary = summaryOf(c.summary);
        f.fractions = {c.portfolioValue,          c.portfolioVaR,      c.portfolioMeanReturn,
                       c.undiversifiedVolatility, c.expectedShortfall, c.confidenceQuantile};
        // The number of rows held decides here, not positionCount, which inputsOf uses.
        for (std::size_t i = 0; i < c.analysis.size(); ++i)
            f.positions.push_back(positionOf(c, i));
        return f;
    }

    // Expects each price series in the state where its first dayCount - 1 values are returns and
    // the next one is still a price. With a dayCount of 5, values 0 to 3 go into the matrix row
    // and value 4 becomes the oldest price.
    Inputs inputsOf(const CVaR& c) {
        const auto n = static_cast<std::size_t>(c.positionCount);
        const auto m = static_cast<std::size_t>(c.dayCount);
        // The subtraction is unsigned, so a dayCount of 0 would wrap round to a huge number
        // without this case.
        const std::size_t N = m >= 1 ? m - 1 : 0;
        // Must come before the loop, which indexes both vectors up to n without checks. More
        // entries than n are accepted and the surplus is ignored.
        QL_REQUIRE(c.portfolio.size() >= n && c.priceSeries.size() >= n,
                   "the run holds " << c.portfolio.size() << " positions and "
                                    << c.priceSeries.size() << " price series, " << n
                                    << " expected");
        Inputs in;
        in.returns = ReturnMatrix(n, N);
        for (std::size_t i = 0; i < n; ++i) {
            const std::vector<double>& series = c.priceSeries[i];
            // Makes both the copy of N values and the read of series[N] valid, as N is below m
            // whenever m is at least 1.
            QL_REQUIRE(series.size() >= m, "price series " << i << " holds " << series.size()
                                                           << " values, " << m << " expected");
            in.names.push_back(documentText(c.portfolio[i].productName));
            in.values.push_back(c.portfolio[i].marketValue.value());
            std::copy(series.begin(), series.begin() + static_cast<std::ptrdiff_t>(N),
                      in.returns.row(i));
            // Without any day there is no price to read, and 0.0 keeps this list as long as the
            // names and values.
            in.oldestPrices.push_back(m >= 1 ? series[N] : 0.0);
        }
        in.holdingPeriod = c.parameters.holdingPeriod;
        in.confidenceLevel = c.parameters.confidenceLevel;
        in.currency = currencyCode(c.parameters.reportingCurrency);
        return in;
    }

    namespace {

        // Amounts and percentages pass through reported(), while the diversification benefit, the
        // parameters and the fractions go out with their full digits, as they were never rounded.
        void addDocumentFigures(const DocumentFigures& f, json& out) {
            const DocumentFigures::Parameters& p = f.parameters;
            const DocumentFigures::Summary& s = f.summary;
            const DocumentFigures::Fractions& r = f.fractions;
            // The library reads a braced list as an object only if each element is a pair that
            // starts with a string. One element of another shape would turn the whole section into
            // an array.
            out["parameters"] = {
                {"holdingPeriod", p.holdingPeriod},         {"confidenceLevel", p.confidenceLevel},
                {"simulationCount", p.simulationCount},     {"varModel", p.varModel},
                {"reportingCurrency", p.reportingCurrency},
            };
            out["summary"] = {
                {"currency", p.reportingCurrency},
                {"portfolioValue", reported(s.portfolioValue)},
                {"var", reported(s.var)},
                {"varPercent", reported(s.varPercent)},
                {"expectedLoss", reported(s.expectedLoss)},
                {"expectedLossPercent", reported(s.expectedLossPercent)},
                {"undiversifiedVaR", reported(s.undiversifiedVaR)},
                {"diversificationBenefit", s.diversificationBenefit},
                {"expectedShortfall", reported(s.expectedShortfall)},
                {"expectedShortfallPercent", reported(s.expectedShortfallPercent)},
            };
            out["fractions"] = {
                {"portfolioValue", r.portfolioValue},
                {"portfolioVaR", r.portfolioVaR},
                {"portfolioMeanReturn", r.portfolioMeanReturn},
                {"undiversifiedVolatility", r.undiversifiedVolatility},
                {"expectedShortfall", r.expectedShortfall},
                {"confidenceQuantile", r.confidenceQuantile},
            };
            // Starting from an explicit array makes a run without positions show [] and not null.
            json positions = json::array();
            for (const DocumentFigures::Position& row : f.positions)
                positions.push_back({
                    {"productName", row.productName},
                    {"currentValue", reported(row.currentValue)},
                    {"marginalVaR", reported(row.marginalVaR)},
                    {"marginalVaRPercent", reported(row.marginalVaRPercent)},
                    {"componentVaR", reported(row.componentVaR)},
                    {"componentVaRPercent", reported(row.componentVaRPercent)},
                    {"incrementalVaR", reported(row.incrementalVaR)},
                    {"incrementalVaRPercent", reported(row.incrementalVaRPercent)},
                    {"fractions",
                     {
                         {"weight", row.weight},
                         {"marginalVaR", row.marginalFraction},
                         {"componentVaR", row.componentFraction},
                         {"incrementalVaR", row.incrementalFraction},
                     }},
                });
            out["positions"] = std::move(positions);
        }

        // Unlike the document's figures, these are unrounded, so they go through figure() and not
        // reported(). The names are copied into strings before the JSON value takes them.
        json standardPart(const StandardFigures& s) {
            json positions = json::array();
            for (const StandardPosition& p : s.positions)
                positions.push_back({
                    {"productName", p.productName},
                    {"value", figure(p.value)},
                    {"volatility", figure(p.volatility)},
                    {"standaloneVaR", figure(p.standaloneVaR)},
                    {"marginalVaR", figure(p.marginalVaR)},
                    {"componentVaR", figure(p.componentVaR)},
                    {"componentShare", figure(p.componentShare)},
                    {"componentES", figure(p.componentES)},
                    {"incrementalVaR", figure(p.incrementalVaR)},
                });
            // A missing lambda is written as null, so the key is present for every model and
            // readers need not test for it.
            return {
                {"model", std::string(modelName(s.model))},
                {"covariance", std::string(covarianceName(s.covariance))},
                {"lambda", s.lambda ? figure(*s.lambda) : json(nullptr)},
                {"observations", s.observations},
                {"var", figure(s.var)},
                {"expectedShortfall", figure(s.expectedShortfall)},
                {"pnlVolatility", figure(s.pnlVolatility)},
                {"undiversifiedVaR", figure(s.undiversifiedVaR)},
                {"diversificationBenefit", figure(s.diversificationBenefit)},
                {"positions", std::move(positions)},
            };
        }

        // Without a backtest the whole part is null, not an object with empty fields; the caller
        // still writes the key.
        json backtestPart(const std::optional<Backtest>& b) {
            if (!b)
                return nullptr;
            return {
                {"window", b->window},
                {"tests", b->tests},
                {"exceptions", b->exceptions},
                {"expectedExceptions", figure(b->expectedExceptions)},
                {"kupiecPValue", figure(b->kupiecPValue)},
                {"zone", b->zone},
            };
        }

    }

    // Names that are not valid UTF-8 would make the library's dump throw by default. The replace
    // handler puts U+FFFD in place of the bad bytes, while valid non-ASCII text is written
    // unescaped. The text ends with a newline.
    std::string resultJson(const DocumentFigures& figures, const StandardFigures& standard,
                           const std::optional<Backtest>& backtest, const RunInfo& run) {
        json out = json::object();
        out["format"] = "quorvex-var result";
        out["formatVersion"] = 2;
        out["document"] = run.document;
        // Both branches are wrapped as JSON values because the conditional needs one common type
        // for a string and a null.
        out["resultDocument"] = run.resultDocument ? json(*run.resultDocument) : json(nullptr);
        addDocumentFigures(figures, out);
        out["standard"] = standardPart(standard);
        out["backtest"] = backtestPart(backtest);
        // names are whatever bytes the document held: never fail on them
        return out.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
    }

}
