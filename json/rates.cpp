/*
 * Turns the figures of a rates book into one indented JSON text. ratesJson builds a single ordered
 * tree, from the head entries and settings through nodes, bonds and the covariance matrix to the
 * warnings, then dumps it once. The tree keeps its keys in order of assignment, so the order of
 * the statements is the order of the text. Two small helpers decide between a value and null, and
 * the rest is a straight copy that changes no figure.
 */
#include <json/rates.hpp>

#include <nlohmann/json.hpp>

#include <cmath>

namespace quorvex::rates {

    namespace {

        using nlohmann::ordered_json;

        // a figure, or null where it is not a number (none should be)
        ordered_json number(double value) {
            // The null goes into the tree itself, since JSON has no text for NaN or an infinity.
            return std::isfinite(value) ? ordered_json(value) : ordered_json(nullptr);
        }

        // Absent gives null, while a present but empty string stays "". The contained value is not
        // tested for being finite, unlike in number().
        template <class T> ordered_json optional(const std::optional<T>& value) {
            return value ? ordered_json(*value) : ordered_json(nullptr);
        }

    }

    std::string ratesJson(const RatesFigures& f, const RatesSources& sources) {
        ordered_json out;
        out["format"] = "quorvex-var rates";
        out["formatVersion"] = 1;
        out["asOf"] = isoDate(f.asOf);
        // code() needs a currency with data behind it, so the empty one is caught first and
        // written as "".
        out["currency"] = f.currency.empty() ? std::string() : f.currency.code();
        // nlohmann reads a braced list as an object when each element is a pair that starts with a
        // string. One element of another shape would turn the whole entry into an array.
        out["inputs"] = {{"curve", sources.curve},
                         {"bonds", sources.bonds},
                         {"history", optional(sources.history)},
                         {"covariance", optional(sources.covariance)}};
        const RatesSettings& s = f.settings;
        out["parameters"] = {{"confidence", s.confidence},
                             {"quantile", number(f.quantile)},
                             {"horizon", s.horizon},
                             {"shift", s.shift},
                             {"buckets", bucketsName(s.buckets)},
                             {"extrapolate", s.extrapolate},
                             {"covariance",
                              {{"method", f.covariance.method},
                               {"lambda", optional(f.covariance.lambda)},
                               {"observations", f.covariance.observations}}}};
        out["value"] = number(f.value);
        out["nodeValue"] = number(f.nodeValue);
        out["gap"] = number(f.gap);
        out["keyRateDV01"] = number(f.keyRateDV01);
        out["parallelDV01"] = number(f.parallelDV01);
        out["var"] = number(f.var);
        out["undiversifiedVaR"] = number(f.undiversifiedVaR);

        // Made an array explicitly: a default-constructed value is null, and a book without nodes
        // would then write null instead of [].
        ordered_json nodes = ordered_json::array();
        for (const NodeFigures& n : f.nodes)
            nodes.push_back({{"tenor", n.tenor.text},
                             {"date", isoDate(n.date)},
                             {"time", number(n.time)},
                             {"rate", number(n.rate)},
                             {"sensitivity", number(n.sensitivity)},
                             {"keyRateDV01", number(n.keyRateDV01)},
                             {"volatility", number(n.volatility)},
                             {"componentVaR", number(n.componentVaR)}});
        out["nodes"] = nodes;

        ordered_json bonds = ordered_json::array();
        for (const BondFigures& b : f.bonds) {
            // A sensitivity that is not finite becomes null but keeps its place, so the later ones
            // do not shift.
            ordered_json sensitivities = ordered_json::array();
            for (double sensitivity : b.sensitivities)
                sensitivities.push_back(number(sensitivity));
            bonds.push_back({{"name", b.name},
                             {"cashFlows", b.cashFlows},
                             {"beforeFirstNode", b.beforeFirstNode},
                             {"afterLastNode", b.afterLastNode},
                             {"value", number(b.value)},
                             {"nodeValue", number(b.nodeValue)},
                             {"sensitivities", sensitivities},
                             {"keyRateDV01", number(b.keyRateDV01)},
                             {"parallelDV01", number(b.parallelDV01)},
                             {"captured", b.captured ? number(*b.captured) : ordered_json(nullptr)},
                             {"standaloneVaR", number(b.standaloneVaR)},
                             {"componentVaR", number(b.componentVaR)}});
        }
        out["bonds"] = bonds;

        // An array of rows: a 2 by 2 matrix comes out as [[a, b], [c, d]], with element [i][j] at
        // row i, place j.
        ordered_json covariance = ordered_json::array();
        for (QuantLib::Size i = 0; i < f.horizonCovariance.rows(); ++i) {
            ordered_json row = ordered_json::array();
            for (QuantLib::Size j = 0; j < f.horizonCovariance.columns(); ++j)
                row.push_back(number(f.horizonCovariance[i][j]));
            covariance.push_back(row);
        }
        // The third use of the key: under "inputs" it is the source's name, under "parameters" the
        // method, here the matrix.
        out["covariance"] = covariance;
        out["warnings"] = f.warnings;
        // dump() with its default error handler throws on a string that is not valid UTF-8, so
        // names and warnings must be UTF-8 by this point.
        return out.dump(2) + "\n";
    }

}
