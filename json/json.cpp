// The run's figures as JSON.

#include <json/json.hpp>

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace quorvex {

    std::string currencyCode(const QuantLib::Currency& currency) {
        return currency.empty() ? std::string() : currency.code();
    }

    namespace {

        using json = nlohmann::ordered_json;

        //! zero without its sign: a figure that rounds to nothing reads 0, never -0.0
        double unsigned0(double value) {
            return value == 0.0 ? 0.0 : value;
        }

        /*! A figure rounded to two decimals, as the nearest double to its
            decimal value: the rounding's last-bit noise (25.900000000000002)
            would otherwise show in the JSON text. The whole number of cents
            divided by 100 is that double, the division being exact to the
            last bit.
        */
        double reported(double value) {
            if (!std::isfinite(value))
                return value;
            const double cents = std::nearbyint(value * 100.0);
            if (!(std::abs(cents) < 0x1p53))
                return unsigned0(value);
            return unsigned0(cents / 100.0);
        }

        double at(const std::vector<double>& values, std::size_t i) {
            return i < values.size() ? values[i] : std::numeric_limits<double>::quiet_NaN();
        }

        //! an unrounded figure; null where it is not a finite number
        json figure(double value) {
            return std::isfinite(value) ? json(unsigned0(value)) : json(nullptr);
        }

        void addParameters(const Inputs& in, const Results& r, const DocumentSettings& settings,
                           json& out) {
            out["parameters"] = {
                {"holdingPeriod", in.holdingPeriod},
                {"confidenceLevel", in.confidenceLevel},
                {"simulationCount", settings.simulationCount},
                {"varModel", settings.varModel},
                {"reportingCurrency", r.currency},
            };
            const ResultSummary& s = r.summary;
            out["summary"] = {
                {"currency", r.currency},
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
                {"portfolioValue", r.moments.portfolioValue},
                {"portfolioVaR", r.measures.portfolioVaR},
                {"portfolioMeanReturn", r.moments.portfolioMeanReturn},
                {"undiversifiedVolatility", r.moments.undiversifiedVolatility},
                {"expectedShortfall", r.measures.expectedShortfall},
                {"confidenceQuantile", r.measures.confidenceQuantile},
            };
        }

        void addPositions(const Results& r, json& out) {
            json positions = json::array();
            for (std::size_t i = 0; i < r.rows.size(); ++i) {
                const ResultRow& row = r.rows[i];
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
                         {"weight", at(r.moments.weights, i)},
                         {"marginalVaR", at(r.measures.marginalVaR, i)},
                         {"componentVaR", at(r.measures.componentVaR, i)},
                         {"incrementalVaR", at(r.measures.incrementalVaR, i)},
                     }},
                });
            }
            out["positions"] = std::move(positions);
        }

        json fxPart(const std::optional<CurrencyConversion>& fx) {
            if (!fx)
                return nullptr;
            json rates = json::object();
            for (const auto& [code, rate] : fx->rates)
                rates[code] = rate;
            return {
                {"method", std::string(fxMethodName(fx->method))},
                {"rates", std::move(rates)},
                {"exchangeRateRisk", fx->riskMeasured() ? "measured" : "not measured"},
            };
        }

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
            return {
                {"model", std::string(modelName(s.model))},
                {"covariance", std::string(covarianceName(s.covariance))},
                {"lambda", s.lambda ? figure(*s.lambda) : json(nullptr)},
                {"shrinkageIntensity",
                 s.shrinkageIntensity ? figure(*s.shrinkageIntensity) : json(nullptr)},
                {"returns", std::string(returnsName(s.returns))},
                {"mean", s.model == Model::historical ? json(nullptr) : json(s.mean)},
                {"quantile",
                 s.quantile ? json(std::string(quantileName(*s.quantile))) : json(nullptr)},
                {"esTail", s.esTail ? json(std::string(tailName(*s.esTail))) : json(nullptr)},
                {"observations", s.observations},
                {"var", figure(s.var)},
                {"expectedShortfall", figure(s.expectedShortfall)},
                {"pnlVolatility", figure(s.pnlVolatility)},
                {"undiversifiedVaR", figure(s.undiversifiedVaR)},
                {"diversificationBenefit", figure(s.diversificationBenefit)},
                {"positions", std::move(positions)},
                {"fx", fxPart(s.fx)},
            };
        }

        json likelihoodRatio(const LikelihoodRatio& lr) {
            return {{"statistic", figure(lr.statistic)}, {"pValue", figure(lr.pValue)}};
        }

        json modelsPart(const std::vector<StandardFigures>& models) {
            json out = json::object();
            for (const StandardFigures& figures : models)
                out[std::string(figuresName(figures))] = standardPart(figures);
            return out;
        }

        json backtestPart(const std::optional<Backtest>& b) {
            if (!b)
                return nullptr;
            return {
                {"window", b->window},
                {"testPeriod", b->testPeriod ? json(*b->testPeriod) : json(nullptr)},
                {"tests", b->tests},
                {"exceptions", b->exceptions},
                {"expectedExceptions", figure(b->expectedExceptions)},
                {"kupiecPValue", figure(b->kupiecPValue)},
                {"christoffersen",
                 {
                     {"independence", likelihoodRatio(b->independence)},
                     {"conditionalCoverage", likelihoodRatio(b->conditionalCoverage)},
                 }},
                {"zone", b->zone ? json(*b->zone) : json(nullptr)},
                {"zoneReason", b->zone ? json(nullptr) : json(b->zoneReason)},
                {"dates", b->dates.empty() ? json(nullptr) : json(b->dates)},
            };
        }

    }

    DocumentSettings settingsWithoutDocument(const StandardOptions& options) {
        return {1000.0,
                options.allModels ? std::string("all") : std::string(modelName(options.model))};
    }

    std::string resultJson(const Inputs& inputs, const Results& results,
                           const StandardFigures& standard, const std::optional<Backtest>& backtest,
                           const RunInfo& run, const DocumentSettings& settings,
                           const std::vector<StandardFigures>& models) {
        json out = json::object();
        out["format"] = "quorvex-var result";
        out["formatVersion"] = 2;
        out["document"] = run.document;
        out["resultDocument"] = run.resultDocument ? json(*run.resultDocument) : json(nullptr);
        const std::optional<DateRange> range = dateRange(inputs);
        out["asOf"] = range ? json(range->last) : json(nullptr);
        out["dataRange"] =
            range ? json{{"first", range->first}, {"last", range->last}} : json(nullptr);
        addParameters(inputs, results, settings, out);
        addPositions(results, out);
        out["standard"] = standardPart(standard);
        if (!models.empty())
            out["models"] = modelsPart(models);
        out["backtest"] = backtestPart(backtest);
        // names are whatever bytes the document held: never fail on them
        return out.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
    }

}
