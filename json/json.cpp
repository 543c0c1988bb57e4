// The run's figures as JSON.

#include <json/json.hpp>

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <limits>

namespace quorvex {

    std::string documentText(const std::string& stored) {
        if (!stored.empty() && stored.back() == '\0')
            return stored.substr(0, stored.size() - 1);
        return stored;
    }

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
                {"dates", b->dates.empty() ? json(nullptr) : json(b->dates)},
            };
        }

    }

    namespace {

        /* The JSON text written piece by piece: the document's top object
           and the two position arrays by hand, every smaller value dumped
           whole and shifted to its depth, so that the text is byte for
           byte what one dump of the whole would give, without holding it.
        */
        class JsonWriter {
          public:
            explicit JsonWriter(const JsonSink& out) : out_(out) {}

            //! the next member of the object open at `depth` (1 for the top)
            void key(const char* name, std::size_t depth) {
                out_(first_ ? "\n" : ",\n");
                first_ = false;
                out_(std::string(2 * depth, ' '));
                out_(json(name).dump());
                out_(": ");
            }
            //! a value at `depth`, its inner lines indented to it
            void value(const json& item, std::size_t depth) {
                const std::string text = item.dump(2, ' ', false, json::error_handler_t::replace);
                const std::string indent(2 * depth, ' ');
                std::size_t from = 0;
                for (std::size_t at = text.find('\n'); at != std::string::npos;
                     at = text.find('\n', from)) {
                    out_(std::string_view(text).substr(from, at + 1 - from));
                    out_(indent);
                    from = at + 1;
                }
                out_(std::string_view(text).substr(from));
            }
            void member(const char* name, const json& item, std::size_t depth) {
                key(name, depth);
                value(item, depth);
            }
            //! an array at `depth` of `count` items that `item(i)` gives one at a time
            template <class Item>
            void array(std::size_t count, std::size_t depth, const Item& item) {
                if (count == 0)
                    return out_("[]");
                out_("[");
                const std::string indent(2 * depth + 2, ' ');
                for (std::size_t i = 0; i < count; ++i) {
                    out_(i == 0 ? "\n" : ",\n");
                    out_(indent);
                    out_(item(i));
                }
                out_("\n");
                out_(std::string(2 * depth, ' '));
                out_("]");
            }
            //! an object's members follow: the first needs no comma
            void open() {
                out_("{");
                first_ = true;
            }
            void close(std::size_t depth) {
                out_("\n");
                out_(std::string(2 * depth, ' '));
                out_("}");
                first_ = false;
            }

          private:
            const JsonSink& out_;
            bool first_ = true;
        };

        /* One object of an array, its members written as a dump would
           write them at that depth: a name, a figure (null where it is not
           finite, the serializer's digits otherwise) or a text.
        */
        class Item {
          public:
            explicit Item(std::size_t depth) : depth_(depth) { text_ = "{"; }
            Item& figure(const char* name, double value) {
                key(name);
                if (!std::isfinite(value)) {
                    text_ += "null";
                    return *this;
                }
                char digits[64];
                char* end = nlohmann::detail::to_chars(digits, digits + sizeof digits, value);
                text_.append(digits, end);
                return *this;
            }
            Item& text(const char* name, const std::string& value) {
                key(name);
                text_ += json(value).dump(-1, ' ', false, json::error_handler_t::replace);
                return *this;
            }
            //! a member that is an object itself; its members follow
            Item& open(const char* name) {
                key(name);
                text_ += '{';
                ++depth_;
                first_ = true;
                return *this;
            }
            Item& close() {
                text_ += '\n';
                text_.append(2 * depth_--, ' ');
                text_ += '}';
                first_ = false;
                return *this;
            }
            const std::string& done() { return close().text_; }

          private:
            void key(const char* name) {
                text_ += first_ ? "\n" : ",\n";
                first_ = false;
                text_.append(2 * depth_ + 2, ' ');
                text_ += '"';
                text_ += name;
                text_ += "\": ";
            }
            std::string text_;
            std::size_t depth_;
            bool first_ = true;
        };

        std::string positionItem(const Results& r, std::size_t i) {
            const ResultRow& row = r.rows[i];
            Item item(2);
            item.text("productName", row.productName)
                .figure("currentValue", reported(row.currentValue))
                .figure("marginalVaR", reported(row.marginalVaR))
                .figure("marginalVaRPercent", reported(row.marginalVaRPercent))
                .figure("componentVaR", reported(row.componentVaR))
                .figure("componentVaRPercent", reported(row.componentVaRPercent))
                .figure("incrementalVaR", reported(row.incrementalVaR))
                .figure("incrementalVaRPercent", reported(row.incrementalVaRPercent))
                .open("fractions")
                .figure("weight", at(r.moments.weights, i))
                .figure("marginalVaR", at(r.measures.marginalVaR, i))
                .figure("componentVaR", at(r.measures.componentVaR, i))
                .figure("incrementalVaR", at(r.measures.incrementalVaR, i))
                .close();
            return item.done();
        }

        std::string standardItem(const StandardPosition& p) {
            Item item(3);
            item.text("productName", p.productName)
                .figure("value", unsigned0(p.value))
                .figure("volatility", unsigned0(p.volatility))
                .figure("standaloneVaR", unsigned0(p.standaloneVaR))
                .figure("marginalVaR", unsigned0(p.marginalVaR))
                .figure("componentVaR", unsigned0(p.componentVaR))
                .figure("componentShare", unsigned0(p.componentShare))
                .figure("componentES", unsigned0(p.componentES))
                .figure("incrementalVaR", unsigned0(p.incrementalVaR));
            return item.done();
        }

    }

    void writeResultJson(const JsonSink& sink, const Inputs& inputs, const Results& results,
                         const StandardFigures& standard, const std::optional<Backtest>& backtest,
                         const RunInfo& run, const DocumentSettings& settings) {
        JsonWriter out(sink);
        out.open();
        out.member("format", "quorvex-var result", 1);
        out.member("formatVersion", 2, 1);
        out.member("document", run.document, 1);
        out.member("resultDocument", run.resultDocument ? json(*run.resultDocument) : json(nullptr),
                   1);
        const std::optional<DateRange> range = dateRange(inputs);
        out.member("asOf", range ? json(range->last) : json(nullptr), 1);
        out.member("dataRange",
                   range ? json{{"first", range->first}, {"last", range->last}} : json(nullptr), 1);
        json parameters = json::object();
        addParameters(inputs, results, settings, parameters);
        for (const auto& [name, item] : parameters.items())
            out.member(name.c_str(), item, 1);
        out.key("positions", 1);
        out.array(results.rows.size(), 1, [&](std::size_t i) { return positionItem(results, i); });

        const StandardFigures& s = standard;
        out.key("standard", 1);
        out.open();
        out.member("model", std::string(modelName(s.model)), 2);
        out.member("covariance", std::string(covarianceName(s.covariance)), 2);
        out.member("lambda", s.lambda ? figure(*s.lambda) : json(nullptr), 2);
        out.member("observations", s.observations, 2);
        out.member("var", figure(s.var), 2);
        out.member("expectedShortfall", figure(s.expectedShortfall), 2);
        out.member("pnlVolatility", figure(s.pnlVolatility), 2);
        out.member("undiversifiedVaR", figure(s.undiversifiedVaR), 2);
        out.member("diversificationBenefit", figure(s.diversificationBenefit), 2);
        out.key("positions", 2);
        out.array(s.positions.size(), 2,
                  [&](std::size_t i) { return standardItem(s.positions[i]); });
        out.member("fx", fxPart(s.fx), 2);
        out.close(1);

        out.member("backtest", backtestPart(backtest), 1);
        out.close(0);
        sink("\n");
    }

    std::string resultJson(const Inputs& inputs, const Results& results,
                           const StandardFigures& standard, const std::optional<Backtest>& backtest,
                           const RunInfo& run, const DocumentSettings& settings) {
        std::string text;
        writeResultJson([&text](std::string_view piece) { text += piece; }, inputs, results,
                        standard, backtest, run, settings);
        return text;
    }

}
