// The run's figures as JSON.

#include <json/json.hpp>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvex {

    std::string currencyCode(const QuantLib::Currency& currency) {
        return currency.empty() ? std::string() : currency.code();
    }

    namespace {

        using json = nlohmann::ordered_json;

        /* The JSON text written as it goes, laid out as the serializer lays
           out a whole document (two blanks a level, "key": value, the empty
           object and array as {} and []), with the serializer's digits and
           escapes, so that the bytes are those of one dump of the whole.
           Small parts are dumped whole and set at their depth; only the
           containers that grow with the book are written member by member.
           The text goes to the sink in pieces of about 64 KiB.
        */
        class JsonText {
          public:
            explicit JsonText(const JsonSink& sink) : sink_(sink) {
                buffer_.reserve(flushAt + 4096);
            }

            void openObject() { open('{'); }
            void closeObject() { close('}'); }
            void openArray() { open('['); }
            void closeArray() { close(']'); }

            //! the next member's name in the open object
            void key(std::string_view name) {
                Level& level = levels_.back();
                buffer_ += level.empty ? "\n" : ",\n";
                level.empty = false;
                buffer_.append(2 * levels_.size(), ' ');
                quoted(name);
                buffer_ += ": ";
            }

            //! a value dumped whole and indented to where it goes
            void value(const json& item) {
                beforeValue();
                const std::string text = item.dump(2, ' ', false, json::error_handler_t::replace);
                const std::size_t indent = 2 * levels_.size();
                std::size_t from = 0;
                // a dump holds line ends only between its lines: escapes keep them out of texts
                for (std::size_t end = text.find('\n'); end != std::string::npos;
                     end = text.find('\n', from)) {
                    buffer_.append(text, from, end + 1 - from);
                    buffer_.append(indent, ' ');
                    from = end + 1;
                }
                buffer_.append(text, from, std::string::npos);
                spill();
            }
            void member(std::string_view name, const json& item) {
                key(name);
                value(item);
            }

            //! a number member: the serializer's shortest digits, null where it is not finite
            void number(std::string_view name, double figure) {
                key(name);
                if (!std::isfinite(figure)) {
                    buffer_ += "null";
                    return;
                }
                char digits[64];
                const char* end =
                    nlohmann::detail::to_chars(digits, digits + sizeof digits, figure);
                buffer_.append(digits, static_cast<std::size_t>(end - digits));
            }
            //! a text member, escaped as the serializer escapes it
            void text(std::string_view name, const std::string& value) {
                key(name);
                quoted(value);
            }

            //! the text's last line end, and everything still held to the sink
            void finish() {
                buffer_ += '\n';
                sink_(buffer_);
                buffer_.clear();
            }

          private:
            static constexpr std::size_t flushAt = std::size_t(1) << 16;

            struct Level {
                char close;
                bool empty;
            };

            void beforeValue() {
                if (levels_.empty() || levels_.back().close != ']')
                    return;
                Level& level = levels_.back();
                buffer_ += level.empty ? "\n" : ",\n";
                level.empty = false;
                buffer_.append(2 * levels_.size(), ' ');
            }
            void open(char bracket) {
                beforeValue();
                buffer_ += bracket;
                levels_.push_back({bracket == '{' ? '}' : ']', true});
            }
            void close(char bracket) {
                const bool empty = levels_.back().empty;
                levels_.pop_back();
                if (!empty) {
                    buffer_ += '\n';
                    buffer_.append(2 * levels_.size(), ' ');
                }
                buffer_ += bracket;
                spill();
            }
            void spill() {
                if (buffer_.size() < flushAt)
                    return;
                sink_(buffer_);
                buffer_.clear();
            }
            //! printable ASCII goes as it is; anything else through the serializer
            void quoted(std::string_view value) {
                const bool plain = std::all_of(value.begin(), value.end(), [](char c) {
                    return c >= 0x20 && c < 0x7f && c != '"' && c != '\\';
                });
                if (plain) {
                    buffer_ += '"';
                    buffer_ += value;
                    buffer_ += '"';
                    return;
                }
                // names are whatever bytes the document held: never fail on them
                buffer_ +=
                    json(std::string(value)).dump(-1, ' ', false, json::error_handler_t::replace);
            }

            const JsonSink& sink_;
            std::string buffer_;
            std::vector<Level> levels_;
        };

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
                           JsonText& out) {
            out.member("parameters", json{
                                         {"holdingPeriod", in.holdingPeriod},
                                         {"confidenceLevel", in.confidenceLevel},
                                         {"simulationCount", settings.simulationCount},
                                         {"varModel", settings.varModel},
                                         {"reportingCurrency", r.currency},
                                     });
            const ResultSummary& s = r.summary;
            out.member("summary",
                       json{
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
                       });
            out.member("fractions",
                       json{
                           {"portfolioValue", r.moments.portfolioValue},
                           {"portfolioVaR", r.measures.portfolioVaR},
                           {"portfolioMeanReturn", r.moments.portfolioMeanReturn},
                           {"undiversifiedVolatility", r.moments.undiversifiedVolatility},
                           {"expectedShortfall", r.measures.expectedShortfall},
                           {"confidenceQuantile", r.measures.confidenceQuantile},
                       });
        }

        //! the result rows, one object at a time
        void writePositions(const Results& r, JsonText& out) {
            out.key("positions");
            out.openArray();
            for (std::size_t i = 0; i < r.rows.size(); ++i) {
                const ResultRow& row = r.rows[i];
                out.openObject();
                out.text("productName", row.productName);
                out.number("currentValue", reported(row.currentValue));
                out.number("marginalVaR", reported(row.marginalVaR));
                out.number("marginalVaRPercent", reported(row.marginalVaRPercent));
                out.number("componentVaR", reported(row.componentVaR));
                out.number("componentVaRPercent", reported(row.componentVaRPercent));
                out.number("incrementalVaR", reported(row.incrementalVaR));
                out.number("incrementalVaRPercent", reported(row.incrementalVaRPercent));
                out.key("fractions");
                out.openObject();
                out.number("weight", at(r.moments.weights, i));
                out.number("marginalVaR", at(r.measures.marginalVaR, i));
                out.number("componentVaR", at(r.measures.componentVaR, i));
                out.number("incrementalVaR", at(r.measures.incrementalVaR, i));
                out.closeObject();
                out.closeObject();
            }
            out.closeArray();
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

        json likelihoodRatio(const LikelihoodRatio& lr) {
            return {{"statistic", figure(lr.statistic)}, {"pValue", figure(lr.pValue)}};
        }

        json backtestPart(const Backtest* b) {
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

        //! an unrounded figure, or null
        void writeFigure(JsonText& out, const char* name, double value) {
            out.number(name, std::isfinite(value) ? unsigned0(value) : value);
        }

        void writeStandard(const StandardFigures& s, JsonText& out) {
            out.openObject();
            out.member("model", json(std::string(modelName(s.model))));
            out.member("covariance", json(std::string(covarianceName(s.covariance))));
            out.member("lambda", s.lambda ? figure(*s.lambda) : json(nullptr));
            out.member("shrinkageIntensity",
                       s.shrinkageIntensity ? figure(*s.shrinkageIntensity) : json(nullptr));
            out.member("returns", json(std::string(returnsName(s.returns))));
            out.member("mean", s.model == Model::historical ? json(nullptr) : json(s.mean));
            out.member("quantile",
                       s.quantile ? json(std::string(quantileName(*s.quantile))) : json(nullptr));
            out.member("esTail", s.esTail ? json(std::string(tailName(*s.esTail))) : json(nullptr));
            out.member("observations", json(s.observations));
            out.member("var", figure(s.var));
            out.member("expectedShortfall", figure(s.expectedShortfall));
            out.member("pnlVolatility", figure(s.pnlVolatility));
            out.member("undiversifiedVaR", figure(s.undiversifiedVaR));
            out.member("diversificationBenefit", figure(s.diversificationBenefit));
            out.key("positions");
            out.openArray();
            for (const StandardPosition& p : s.positions) {
                out.openObject();
                out.text("productName", p.productName);
                writeFigure(out, "value", p.value);
                writeFigure(out, "volatility", p.volatility);
                writeFigure(out, "standaloneVaR", p.standaloneVaR);
                writeFigure(out, "marginalVaR", p.marginalVaR);
                writeFigure(out, "componentVaR", p.componentVaR);
                writeFigure(out, "componentShare", p.componentShare);
                writeFigure(out, "componentES", p.componentES);
                writeFigure(out, "incrementalVaR", p.incrementalVaR);
                out.closeObject();
            }
            out.closeArray();
            out.member("fx", fxPart(s.fx));
            out.closeObject();
        }

    }

    DocumentSettings settingsWithoutDocument(const StandardOptions& options) {
        return {1000.0,
                options.allModels ? std::string("all") : std::string(modelName(options.model))};
    }

    void writeResultJson(const JsonSink& sink, const JsonSources& sources) {
        const Inputs& inputs = sources.inputs;
        JsonText out(sink);
        out.openObject();
        out.member("format", json("quorvex-var result"));
        out.member("formatVersion", json(2));
        out.member("document", json(sources.run.document));
        out.member("resultDocument", sources.run.resultDocument
                                         ? json(*sources.run.resultDocument)
                                         : json(nullptr));
        const std::optional<DateRange> range = dateRange(inputs);
        out.member("asOf", range ? json(range->last) : json(nullptr));
        out.member("dataRange",
                   range ? json{{"first", range->first}, {"last", range->last}} : json(nullptr));
        addParameters(inputs, sources.results, sources.settings, out);
        writePositions(sources.results, out);
        out.key("standard");
        writeStandard(sources.standard, out);
        if (sources.models && !sources.models->empty()) {
            out.key("models");
            out.openObject();
            for (const StandardFigures& figures : *sources.models) {
                out.key(figuresName(figures));
                writeStandard(figures, out);
            }
            out.closeObject();
        }
        out.member("backtest", backtestPart(sources.backtest));
        out.closeObject();
        out.finish();
    }

    std::string resultJson(const JsonSources& sources) {
        std::string text;
        writeResultJson([&text](std::string_view piece) { text += piece; }, sources);
        return text;
    }

}
