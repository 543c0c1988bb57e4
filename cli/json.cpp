// The run's figures as JSON.

#include "figures.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace quorvex::cli {

    std::string documentText(const std::string& stored) {
        if (!stored.empty() && stored.back() == '\0')
            return stored.substr(0, stored.size() - 1);
        return stored;
    }

    std::string currencyCode(const QuantLib::Currency& currency) {
        return currency.empty() ? std::string() : currency.code();
    }

    namespace {

        /*! A figure rounded to two decimals, as the nearest double to its
            decimal text: the rounding's last-bit noise (25.900000000000002)
            would otherwise show in the JSON text.
        */
        double reported(double value) {
            if (!std::isfinite(value))
                return value;
            char text[40];
            std::snprintf(text, sizeof text, "%.15g", value);
            return std::strtod(text, nullptr);
        }

        double at(const std::vector<double>& values, std::size_t i) {
            return i < values.size() ? values[i] : std::numeric_limits<double>::quiet_NaN();
        }

    }

    std::string resultJson(const CVaR& calculator, const RunInfo& run) {
        using json = nlohmann::ordered_json;
        const CVaR::VaR_Parameters& p = calculator.parameters;
        const CVaR::VaR_Summary& s = calculator.summary;

        json out = json::object();
        out["format"] = "quorvex-var result";
        out["formatVersion"] = 1;
        out["document"] = run.document;
        out["resultDocument"] = run.resultDocument ? json(*run.resultDocument) : json(nullptr);
        out["parameters"] = {
            {"holdingPeriod", p.holdingPeriod},
            {"confidenceLevel", p.confidenceLevel},
            {"simulationCount", p.simulationCount},
            {"varModel", documentText(p.varModel)},
            {"reportingCurrency", currencyCode(p.reportingCurrency)},
        };
        out["summary"] = {
            {"currency", currencyCode(p.reportingCurrency)},
            {"portfolioValue", reported(s.PortfolioValue.value())},
            {"var", reported(s.VaR.value())},
            {"varPercent", reported(s.VaRPercent)},
            {"expectedLoss", reported(s.ExpectedLoss.value())},
            {"expectedLossPercent", reported(s.ExpectedLossPercent)},
            {"undiversifiedVaR", reported(s.UndiversifiedVaR.value())},
            {"diversificationBenefit", s.DiversificationBenefit},
            {"expectedShortfall", reported(s.ExpectedShortfall.value())},
            {"expectedShortfallPercent", reported(s.ExpectedShortfallPercent)},
        };
        out["fractions"] = {
            {"portfolioValue", calculator.portfolioValue},
            {"portfolioVaR", calculator.portfolioVaR},
            {"portfolioMeanReturn", calculator.portfolioMeanReturn},
            {"undiversifiedVolatility", calculator.undiversifiedVolatility},
            {"expectedShortfall", calculator.expectedShortfall},
            {"confidenceQuantile", calculator.confidenceQuantile},
        };

        json positions = json::array();
        for (std::size_t i = 0; i < calculator.analysis.size(); ++i) {
            const CVaR::VaR_Analysis& row = calculator.analysis[i];
            positions.push_back({
                {"productName", documentText(row.ProductName)},
                {"currentValue", reported(row.CurrentValue.value())},
                {"marginalVaR", reported(row.MarginalVaR.value())},
                {"marginalVaRPercent", reported(row.MarginalVaRPercent)},
                {"componentVaR", reported(row.ComponentVaR.value())},
                {"componentVaRPercent", reported(row.ComponentVaRPercent)},
                {"incrementalVaR", reported(row.IncrementalVaR.value())},
                {"incrementalVaRPercent", reported(row.IncrementalVaRPercent)},
                {"fractions",
                 {
                     {"weight", at(calculator.weights, i)},
                     {"marginalVaR", at(calculator.marginalVaR, i)},
                     {"componentVaR", at(calculator.componentVaR, i)},
                     {"incrementalVaR", at(calculator.incrementalVaR, i)},
                 }},
            });
        }
        out["positions"] = std::move(positions);

        // names are whatever bytes the document held: never fail on them
        return out.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
    }

}
