// The run's figures as JSON.

#include <json/json.hpp>

#include <nlohmann/json.hpp>

#include <json/cents.hpp>

#include <calculator/pool.hpp>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>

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

        /* The JSON text written as it goes, laid out as the serializer lays
           out a whole document (two blanks a level, "key": value, the empty
           object and array as {} and []), with the serializer's digits and
           escapes, so that the bytes are those of one dump of the whole.
           Small parts are dumped whole and set at their depth; only the
           containers that grow with the book are written member by member.
           The text goes to the sink in pieces of at most 64 KiB; a part
           taken in of half that or more goes as it is.

           A part of an open array can be written apart, on another thread,
           and taken into the text in its place (see writeRows()).
        */
        class JsonText {
          public:
            explicit JsonText(const JsonSink& sink)
            : sink_(&sink), data_(new char[flushAt + 4096]), capacity_(flushAt + 4096) {}

            /*! A part that holds its text for `whole` to take: the next
                elements of whole's open array, the array's first ones
                when `first`.
            */
            JsonText(const JsonText& whole, bool first)
            : data_(new char[partSize]), capacity_(partSize), levels_(whole.levels_) {
                levels_.back().empty = first;
            }
            JsonText(const JsonText&) = delete;
            JsonText& operator=(const JsonText&) = delete;

            //! a part taken by `whole` used again for whole's next elements, as a new one would be
            void reuse(bool first) {
                levels_.back().empty = first;
                size_ = 0;
            }

            //! the part's text, in its place at the end of this one
            void take(const JsonText& part) {
                std::string_view text(part.data_.get(), part.size_);
                if (sink_ && text.size() >= flushAt / 2) {
                    // a large part goes to the sink as it is, after the text held before it
                    if (size_ > 0)
                        (*sink_)(std::string_view(data_.get(), size_));
                    size_ = 0;
                    for (; !text.empty(); text.remove_prefix(std::min(text.size(), flushAt)))
                        (*sink_)(text.substr(0, flushAt));
                }
                while (!text.empty()) {
                    // the sink's pieces stay within flushAt, whatever the parts' sizes
                    const std::size_t count =
                        sink_ && size_ < flushAt ? std::min(text.size(), flushAt - size_)
                                                 : text.size();
                    put(text.substr(0, count));
                    text.remove_prefix(count);
                    spill();
                }
                levels_.back().empty = levels_.back().empty && part.levels_.back().empty;
            }
            bool arrayEmpty() const { return levels_.back().empty; }

            void openObject() { open('{'); }
            void closeObject() { close('}'); }
            void openArray() { open('['); }
            void closeArray() { close(']'); }

            //! the next member's name in the open object
            void key(std::string_view name) {
                if (plain(name))
                    return plainKey(name);
                Level& level = levels_.back();
                put(level.empty ? "\n" : ",\n");
                level.empty = false;
                blanks(2 * levels_.size());
                quoted(name);
                put(": ");
            }
            //! a name this file spells out: printable ASCII, with no quote or backslash
            void key(const char* name) { plainKey(name); }

            //! a value dumped whole and indented to where it goes
            void value(const json& item) {
                beforeValue();
                const std::string text = item.dump(2, ' ', false, json::error_handler_t::replace);
                const std::size_t indent = 2 * levels_.size();
                std::size_t from = 0;
                // a dump holds line ends only between its lines: escapes keep them out of texts
                for (std::size_t end = text.find('\n'); end != std::string::npos;
                     end = text.find('\n', from)) {
                    put(std::string_view(text).substr(from, end + 1 - from));
                    blanks(indent);
                    from = end + 1;
                }
                put(std::string_view(text).substr(from));
                spill();
            }
            void member(const char* name, const json& item) {
                key(name);
                value(item);
            }

            //! a number member: the serializer's shortest digits, null where it is not finite
            void number(const char* name, double figure) {
                key(name);
                if (!std::isfinite(figure)) {
                    put("null");
                    return;
                }
                char* at = room(64);
                size_ = static_cast<std::size_t>(nlohmann::detail::to_chars(at, at + 64, figure) -
                                                 data_.get());
            }
            /*! number(name, reported(figure)), the digits made from the
                whole number of cents where that gives the same text
            */
            void cents(const char* name, double figure) {
                const double cents = std::isfinite(figure) ? std::nearbyint(figure * 100.0) : 0.0;
                if (cents == 0.0 || !(std::abs(cents) < detail::centsBound))
                    return number(name, reported(figure));
                key(name);
                char* at = room(40);
                if (cents < 0.0)
                    *at++ = '-';
                size_ = static_cast<std::size_t>(
                    detail::centsText(at, static_cast<std::uint64_t>(std::abs(cents))) -
                    data_.get());
            }
            //! a text member, escaped as the serializer escapes it
            void text(const char* name, const std::string& value) {
                key(name);
                quoted(value);
            }

            //! the text's last line end, and everything still held to the sink
            void finish() {
                put("\n");
                (*sink_)(std::string_view(data_.get(), size_));
                size_ = 0;
            }

          private:
            static constexpr std::size_t flushAt = std::size_t(1) << 16;
            static constexpr std::size_t partSize = std::size_t(1) << 16;

            void plainKey(std::string_view name) {
                Level& level = levels_.back();
                const std::size_t indent = 2 * levels_.size();
                char* at = room(name.size() + indent + 6);
                if (!level.empty)
                    *at++ = ',';
                level.empty = false;
                *at++ = '\n';
                std::memset(at, ' ', indent);
                at += indent;
                *at++ = '"';
                std::memcpy(at, name.data(), name.size());
                at += name.size();
                *at++ = '"';
                *at++ = ':';
                *at++ = ' ';
                size_ = static_cast<std::size_t>(at - data_.get());
            }

            struct Level {
                char close;
                bool empty;
            };

            //! room for `count` more characters at the end of the text held
            char* room(std::size_t count) {
                if (capacity_ - size_ < count) {
                    std::size_t capacity = 2 * capacity_;
                    while (capacity - size_ < count)
                        capacity *= 2;
                    std::unique_ptr<char[]> wider(new char[capacity]);
                    std::memcpy(wider.get(), data_.get(), size_);
                    data_ = std::move(wider);
                    capacity_ = capacity;
                }
                return data_.get() + size_;
            }
            void put(std::string_view text) {
                std::memcpy(room(text.size()), text.data(), text.size());
                size_ += text.size();
            }
            void blanks(std::size_t count) {
                std::memset(room(count), ' ', count);
                size_ += count;
            }

            void beforeValue() {
                if (levels_.empty() || levels_.back().close != ']')
                    return;
                Level& level = levels_.back();
                put(level.empty ? "\n" : ",\n");
                level.empty = false;
                blanks(2 * levels_.size());
            }
            void open(char bracket) {
                beforeValue();
                put(std::string_view(&bracket, 1));
                levels_.push_back({bracket == '{' ? '}' : ']', true});
            }
            void close(char bracket) {
                const bool empty = levels_.back().empty;
                levels_.pop_back();
                if (!empty) {
                    put("\n");
                    blanks(2 * levels_.size());
                }
                put(std::string_view(&bracket, 1));
                spill();
            }
            void spill() {
                if (!sink_ || size_ < flushAt)
                    return;
                (*sink_)(std::string_view(data_.get(), size_));
                size_ = 0;
            }
            static bool plain(std::string_view value) {
                return std::all_of(value.begin(), value.end(), [](char c) {
                    return c >= 0x20 && c < 0x7f && c != '"' && c != '\\';
                });
            }
            //! printable ASCII goes as it is; anything else through the serializer
            void quoted(std::string_view value) {
                if (plain(value)) {
                    char* at = room(value.size() + 2);
                    *at++ = '"';
                    std::memcpy(at, value.data(), value.size());
                    at[value.size()] = '"';
                    size_ += value.size() + 2;
                    return;
                }
                // names are whatever bytes the document held: never fail on them
                put(json(std::string(value)).dump(-1, ' ', false, json::error_handler_t::replace));
            }

            const JsonSink* sink_ = nullptr; // none in a part
            std::unique_ptr<char[]> data_;
            std::size_t capacity_ = 0, size_ = 0;
            std::vector<Level> levels_;
        };

        /*! The elements 0 to count - 1 of out's open array, row(part, i)
            writing element i into a part. Blocks of 64 rows are written
            on up to four threads of its own (a ThreadScope), each into a
            part of its own, and the parts go into `out` (and on to the
            sink) in the blocks' order, taken by whichever thread finishes
            the block whose turn it is: the text is the same for any number
            of threads, and no more than 4 finished parts wait. The pool
            hands out the blocks in order, so the block whose turn it is
            has always been handed out.
        */
        template <class Row>
        void writeRows(JsonText& out, std::size_t count, const Row& row) {
            /* a block's part, 20 to 35 KB of a book's rows, is gathered with
               the next into the sink's pieces: the file takes fewer, larger
               writes, and the threads hold less text
            */
            constexpr std::size_t grain = 64;
            const std::size_t blocks = (count + grain - 1) / grain;
            // the array's depth and place, taken before any part goes in
            const bool empty = out.arrayEmpty();
            const JsonText shape(out, empty);
            std::mutex mutex;
            // the finished parts not yet taken, block k at k % held
            constexpr std::size_t held = 4;
            std::unique_ptr<JsonText> finished[held];
            /* the threads whose finished block k waits for room, by k % held:
               each step of `next` wakes those of the one block it lets in
            */
            std::condition_variable room[held];
            std::size_t waiting[held] = {};
            /* four threads format as fast as the file takes the text: more
               only wait for their turn, and hold their parts while they do
            */
            constexpr std::size_t formatters = 4;
            const std::size_t threads = std::min(partThreads(), formatters);
            const ThreadScope writers(threads);
            /* parts not in use, for the next blocks: one for each thread and
               each finished block that may wait, made beforehand on the
               caller's thread, from its heap rather than one heap for each
               thread that writes
            */
            std::vector<std::unique_ptr<JsonText>> spare;
            for (std::size_t k = std::min(blocks, threads + held); k > 0; --k)
                spare.push_back(std::make_unique<JsonText>(shape, false));
            std::size_t next = 0; // the block that goes in next
            bool failed = false;  // a block failed: the others stop
            runParts(blocks, [&](std::size_t k) {
                try {
                    std::unique_ptr<JsonText> part;
                    {
                        const std::lock_guard<std::mutex> lock(mutex);
                        if (!spare.empty()) {
                            part = std::move(spare.back());
                            spare.pop_back();
                        }
                    }
                    if (part)
                        part->reuse(empty && k == 0);
                    else
                        part = std::make_unique<JsonText>(shape, empty && k == 0);
                    const std::size_t begin = k * grain;
                    for (std::size_t i = begin; i < std::min(count, begin + grain); ++i)
                        row(*part, i);
                    std::unique_lock<std::mutex> lock(mutex);
                    if (k >= next + held) {
                        ++waiting[k % held];
                        room[k % held].wait(lock, [&] { return k < next + held || failed; });
                        --waiting[k % held];
                    }
                    if (failed)
                        return;
                    finished[k % held] = std::move(part);
                    // the thread that finishes the next block takes it and those finished after it
                    if (k != next)
                        return;
                    while (std::unique_ptr<JsonText> taken = std::move(finished[next % held])) {
                        lock.unlock();
                        out.take(*taken);
                        lock.lock();
                        spare.push_back(std::move(taken));
                        // block next + held may go in now; it takes slot next % held
                        if (waiting[next % held] > 0)
                            room[next % held].notify_all();
                        ++next;
                    }
                } catch (...) {
                    const std::lock_guard<std::mutex> lock(mutex);
                    failed = true;
                    for (std::condition_variable& slot : room)
                        slot.notify_all();
                    throw;
                }
            });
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
            writeRows(out, r.rows.size(), [&r](JsonText& part, std::size_t i) {
                const ResultRow& row = r.rows[i];
                part.openObject();
                part.text("productName", row.productName);
                part.cents("currentValue", row.currentValue);
                part.cents("marginalVaR", row.marginalVaR);
                part.cents("marginalVaRPercent", row.marginalVaRPercent);
                part.cents("componentVaR", row.componentVaR);
                part.cents("componentVaRPercent", row.componentVaRPercent);
                part.cents("incrementalVaR", row.incrementalVaR);
                part.cents("incrementalVaRPercent", row.incrementalVaRPercent);
                part.key("fractions");
                part.openObject();
                part.number("weight", at(r.moments.weights, i));
                part.number("marginalVaR", at(r.measures.marginalVaR, i));
                part.number("componentVaR", at(r.measures.componentVaR, i));
                part.number("incrementalVaR", at(r.measures.incrementalVaR, i));
                part.closeObject();
                part.closeObject();
            });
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
            writeRows(out, positionCount(s), [&s](JsonText& part, std::size_t i) {
                const StandardPosition p = positionFigures(s, i);
                part.openObject();
                part.text("productName", p.productName);
                writeFigure(part, "value", p.value);
                writeFigure(part, "volatility", p.volatility);
                writeFigure(part, "standaloneVaR", p.standaloneVaR);
                writeFigure(part, "marginalVaR", p.marginalVaR);
                writeFigure(part, "componentVaR", p.componentVaR);
                writeFigure(part, "componentShare", p.componentShare);
                writeFigure(part, "componentES", p.componentES);
                writeFigure(part, "incrementalVaR", p.incrementalVaR);
                part.closeObject();
            });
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
