// The section walk over the input document, its trace, and the four
// readers built on it.

#include <calculator/VaR.hpp>
#include <document/xmldom.hpp>
#ifdef QUORVEX_COMPACT_DOCUMENT
#include <document/compactdocument.hpp>
#endif

#include <ql/errors.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

namespace quorvex {

    namespace {

        // The buffer is handed on once it reaches 65536 characters. Texts are not split, so a
        // chunk can be longer than that.
        constexpr std::size_t traceChunk = 1 << 16;

        // Collects trace lines and hands them to the console in chunks;
        // without a console it collects nothing.
        class Trace {
          public:
            Trace(std::function<void(std::string_view)> out, bool enabled)
            : out_(std::move(out)), enabled_(enabled) {}
            // Hands over what is left below a full chunk, also when a reader leaves early through
            // an exception.
            ~Trace() { flush(); }
            Trace(const Trace&) = delete;
            Trace& operator=(const Trace&) = delete;

            // Callers ask this before they build texts for the trace: the arguments of << are
            // evaluated even when the trace then drops them.
            bool enabled() const { return enabled_; }
            Trace& operator<<(std::string_view text) {
                if (!enabled_)
                    return *this;
                buffer_ += text;
                if (buffer_.size() >= traceChunk)
                    flush();
                return *this;
            }
            Trace& operator<<(std::size_t count) {
                return enabled_ ? *this << std::string_view(std::to_string(count)) : *this;
            }
            void flush() {
                // With the trace disabled the buffer stays empty, so out_ is not called at all.
                if (!buffer_.empty())
                    out_(buffer_);
                buffer_.clear();
            }

          private:
            std::function<void(std::string_view)> out_;
            std::string buffer_;
            bool enabled_;
        };

        // The result keeps the zero character that the conversion puts at its end. Table cells are
        // stored in that form; printed() takes the zero off for the trace, and
        // inputsFromSections() takes it off the product names.
        std::string narrowText(const std::wstring& text) {
            std::string narrow;
            CVaR::toNarrow(text.c_str(), narrow, CP_UTF8_PAGE);
            return narrow;
        }

        // A table cell as the trace prints it: without the final zero.
        std::string_view printed(const std::string& cell) {
            // An empty cell is handled apart because size() - 1 would wrap around. The view points
            // into the cell, which must outlive it and not be moved from while the view is in use.
            return cell.empty() ? std::string_view()
                                : std::string_view(cell.data(), cell.size() - 1);
        }

        // Prints the three lines that describe one visited node.
        void traceNode(Trace& trace, std::string_view type, std::string_view name,
                       std::string_view text) {
            trace << "\nAttribute type: " << type << "\n"
                  << "Attribute name: " << name << "\n"
                  << "Attribute value: " << text << "\n";
        }

        // The walk over the full document adapter.
        struct DomModel {
            using Node = xml::Node;
            // Only referred to: the LoadedDocument that makes this model owns the document. walk()
            // needs the same set of members from both models, so a member added for it has to be
            // added to each of them.
            const xml::Document& document;

            static std::string utf8(const std::wstring& text) {
                return std::string(printed(narrowText(text)));
            }
            std::vector<Node> sections(const char* tag) const {
                // Widens the tag character by character, which is enough for the plain ASCII
                // section names used here.
                return document.elementsByTagName(std::wstring(tag, tag + std::strlen(tag)));
            }
            std::string rootName() const { return utf8(document.documentElement().name()); }
            static bool isSection(const Node& node) {
                // The null test comes first, so that a null node is not asked for its type.
                return !node.isNull() && node.typeString() == L"element";
            }
            static std::string typeString(const Node& node) { return utf8(node.typeString()); }
            static std::string name(const Node& node) { return utf8(node.name()); }
            static std::string text(const Node& node) { return utf8(node.text()); }
            static std::string parentName(const Node& node) { return utf8(node.parent().name()); }
            static std::vector<Node> children(const Node& node) { return node.children(); }
            static std::string textCell(const Node& node) { return narrowText(node.text()); }
            static std::string nameCell(const Node& node) { return narrowText(node.name()); }
            static bool hasAttributeMap(const Node& node) { return node.hasAttributeMap(); }
            static void appendAttributes(const Node& row, Trace& trace,
                                         std::vector<std::string>& cells) {
                for (const xml::Node& attribute : row.attributes()) {
                    std::string cell = narrowText(attribute.text());
                    // Traced before the move below, because printed() looks into the cell's own
                    // characters.
                    if (trace.enabled())
                        traceNode(trace, utf8(attribute.typeString()), utf8(attribute.name()),
                                  printed(cell));
                    cells.push_back(std::move(cell));
                }
            }
        };

#ifdef QUORVEX_COMPACT_DOCUMENT
        // The walk over the compact document: the same texts, in UTF-8.
        struct CompactModel {
            using Node = xml::CompactDocument::Id;
            xml::CompactDocument& document;

            std::vector<Node> sections(const char* tag) const {
                return document.elementsByTagName(tag);
            }
            std::string_view rootName() const { return document.name(document.documentElement()); }
            bool isSection(Node node) const { return document.isElement(node); }
            std::string_view typeString(Node node) const { return document.typeString(node); }
            std::string_view name(Node node) const { return document.name(node); }
            std::string text(Node node) const { return document.text(node); }
            std::string_view parentName(Node node) const {
                return document.name(document.parent(node));
            }
            std::vector<Node> children(Node node) const { return document.children(node); }
            // Adds the final zero that narrowText() leaves on a cell, so that the tables hold the
            // same bytes whichever model filled them.
            std::string textCell(Node node) const { return document.text(node) + '\0'; }
            std::string nameCell(Node node) const {
                return std::string(document.name(node)) + '\0';
            }
            bool hasAttributeMap(Node node) const { return document.isElement(node); }
            void appendAttributes(Node row, Trace& trace, std::vector<std::string>& cells) const {
                // The trace reads the attributes one by one, ahead of the call that appends the
                // whole row's cells to the table.
                if (trace.enabled())
                    for (std::size_t k = 0; k < document.attributeCount(row); ++k)
                        traceNode(trace, "attribute", document.attributeName(row, k),
                                  printed(document.attributeCell(row, k)));
                document.appendCells(row, cells);
            }
        };
#endif

        /* The walk of one section tag: for every section element its
           header nodes, then (`withRows`) the children of the last one,
           the data rows. `onHeaderNode` gets each header node and its text
           cell after its trace lines; `onRowList` gets the row count.
        */
        template <class Model, class OnSection, class OnHeaderNode, class OnRowList, class OnRow>
        void walk(Model& model, const char* tag, bool withRows, Trace& trace,
                  const OnSection& onSection, const OnHeaderNode& onHeaderNode,
                  const OnRowList& onRowList, const OnRow& onRow) {
            // The hooks run in a fixed order for each section: onSection, onHeaderNode for each
            // child, onRowList once, then onRow for each row. The table loader relies on it, since
            // each hook prepares the table rows that the next one writes to.
            const auto sections = model.sections(tag);
            trace << "Number of nodes: " << sections.size() << "\n";
            trace << "\nRoot: " << model.rootName() << "\n";

            std::size_t k = 0;
            for (const auto& section : sections) {
                if (!model.isSection(section))
                    continue;
                // Counts the sections that are elements, so the number traced here can stay below
                // the number of nodes printed above.
                ++k;
                const auto headers = model.children(section);
                // The test spares the section's whole text, which would otherwise be gathered only
                // to be dropped.
                if (trace.enabled())
                    trace << "\n\n"
                          << k << "\n"
                          << "Type: " << model.typeString(section) << "\n"
                          << "Node: " << model.name(section) << "\n"
                          << "Text: " << model.text(section) << "\n"
                          << "Parent: " << model.parentName(section) << "\n"
                          << "Child nodes: " << headers.size() << "\n";
                onSection();

                // The last child counts as a header node as well, although its children are the
                // data rows: a section with children A, B and C calls onHeaderNode three times and
                // then takes its rows from C.
                for (const auto& header : headers) {
                    std::string cell = model.textCell(header);
                    if (trace.enabled())
                        traceNode(trace, model.typeString(header), model.name(header),
                                  printed(cell));
                    onHeaderNode(model, header, std::move(cell));
                }
                if (!withRows)
                    continue;

                if (headers.empty()) {
                    // no row list: a header row without cells and no data rows
                    onRowList(0);
                    // Leaves the walk altogether, not just this section.
                    return;
                }

                const auto rows = model.children(headers.back());
                trace << "Child nodes: " << rows.size() << "\n";
                // The count is announced before the first row, so that the receiver can make room
                // for all of them.
                onRowList(rows.size());
                for (std::size_t l = 0; l < rows.size(); ++l) {
                    const auto& row = rows[l];
                    if (trace.enabled())
                        traceNode(trace, model.typeString(row), model.name(row), model.text(row));
                    // A child without an attribute map ends the whole walk, later sections
                    // included. The row count has been announced by then, so the remaining rows
                    // keep their place in the table but get no cells from this section.
                    if (!model.hasAttributeMap(row))
                        return;
                    onRow(model, row, l);
                }
            }
        }

        std::string describe(double value) {
            std::ostringstream out;
            // The classic locale keeps the decimal point and leaves out digit grouping in
            // messages, whatever the global locale is.
            out.imbue(std::locale::classic());
            out << value;
            return out.str();
        }

        // Counts read from a document must be whole numbers of rows.
        std::size_t rowCount(double count, const std::string& path, const char* section,
                             const char* what) {
            // Counts arrive as doubles because some are read from text. An infinite value needs
            // its own test, as it equals its own floor. So 250 passes, while 2.5 and -1 are
            // refused with the document's path and section in the message.
            QL_REQUIRE(std::isfinite(count) && count >= 0.0 && std::floor(count) == count,
                       path << ": section \"" << section << "\": " << what << " " << describe(count)
                            << " is not a whole number of at least 0");
            return static_cast<std::size_t>(count);
        }

        // Data row `row` (from 1) must exist and hold at least `cells` cells.
        const std::vector<std::string>& dataRow(const CVaR::TextTable& table, std::size_t row,
                                                std::size_t cells, const std::string& path,
                                                const char* section) {
            // Row 0 of a table holds the header cells, so a table of 4 rows has data rows 1 to 3,
            // and asking for row 4 is refused. An empty table is reported as having 0 data rows.
            QL_REQUIRE(row < table.size(), path << ": section \"" << section << "\": data row "
                                                << row << " is missing (the section has "
                                                << (table.empty() ? 0 : table.size() - 1)
                                                << " data rows)");
            const auto& cellsOfRow = table[row];
            // Callers index the cells without further checks, so `cells` must be at least their
            // highest index plus one. A longer row is accepted.
            QL_REQUIRE(cellsOfRow.size() >= cells,
                       path << ": section \"" << section << "\": data row " << row << " has "
                            << cellsOfRow.size() << " cells, " << cells << " expected");
            // Refers into the table, so it holds only until that row or the table changes.
            return cellsOfRow;
        }

    }

    //! A document loaded for the readers, compact where it can be.
    struct CVaR::LoadedDocument {
        std::string path;
        xml::LoadResult result;
        xml::Document dom;
#ifdef QUORVEX_COMPACT_DOCUMENT
        xml::CompactDocument compact;
        bool isCompact = false;
#endif

        explicit LoadedDocument(const std::string& documentPath) : path(documentPath) {
#ifdef QUORVEX_COMPACT_DOCUMENT
            if (compact.load(path)) {
                isCompact = true;
                // Filled in by hand, so that loadedDocument() can test the result alike for both
                // kinds of document.
                result.ok = true;
                result.file = path;
                // These are the three sections that are read as tables of rows. GetVarParam is not
                // among them, because readParameters() looks at its header nodes only.
                for (const char* tag : {"Portfolio", "VarDataPeriod", "VarExchangeRate"})
                    compact.countRowReads(tag);
                return;
            }
            // Drops whatever the failed attempt left behind before the full adapter loads the same
            // path.
            compact = xml::CompactDocument();
#endif
            // A failure is not raised here. It stays in the result, where loadedDocument() finds
            // it.
            result = dom.load(path);
        }

        //! runs the walker over the document's model
        template <class Walker> void visit(const Walker& walker) {
#ifdef QUORVEX_COMPACT_DOCUMENT
            // The walker is called with a different model type in each branch, so it has to be
            // generic, as the lambdas with auto& parameters are. The model lives only for this
            // call, and the walker must not keep a reference to it.
            if (isCompact) {
                CompactModel model{compact};
                walker(model);
                return;
            }
#endif
            DomModel model{dom};
            walker(model);
        }
    };

    void CVaR::shareDocument(const std::string& path) {
        // The document is kept even when loading failed; the readers of this path then meet the
        // same error without another attempt.
        sharedDocument_ = std::make_shared<LoadedDocument>(path);
    }

    void CVaR::releaseDocument() {
        // Only this object's hold ends here; a reader still at work has its own shared pointer.
        sharedDocument_.reset();
    }

    std::shared_ptr<CVaR::LoadedDocument> CVaR::documentAt(const std::string& path) {
        // Paths are compared as text, so another spelling of the same file is loaded anew. While
        // the texts match, the shared copy is used even if the file has changed since.
        if (sharedDocument_ && sharedDocument_->path == path)
            return sharedDocument_;
        return std::make_shared<LoadedDocument>(path);
    }

    std::shared_ptr<CVaR::LoadedDocument> CVaR::loadedDocument(const std::string& path) {
        std::shared_ptr<LoadedDocument> document = documentAt(path);
        if (document->result)
            return document;
        // The only trace of a failed load: the loaders return on the null pointer without raising,
        // and their tables and counts stay as they were. A later success does not clear the text.
        lastLoadError_ = document->result.message();
        return nullptr;
    }

    void CVaR::loadSectionTable(const std::string& path, const char* tag, TextTable& table,
                                const HeaderHook& onHeader, const RowCountHook& onRowCount) {
        // Declared first, so that it ends last, after the trace and this function's hold on the
        // document.
        xml::ThreadScope scope;
        if (!scope.ok())
            return;
        const std::shared_ptr<LoadedDocument> document = loadedDocument(path);
        if (!document)
            return;

        // Without a console the trace is disabled, and print() is not called from here.
        Trace trace([this](std::string_view text) { print(text); }, static_cast<bool>(console_));
        document->visit([&](auto& model) {
            walk(
                model, tag, true, trace,
                [&] {
                    // The header row must exist before the first header cell is appended. A table
                    // that has rows already is not cleared, so further cells are added to the ends
                    // of its rows.
                    if (table.empty())
                        table.resize(1);
                },
                [&](auto&, const auto&, std::string cell) {
                    // The cell is stored before the hook runs, because the hook may read it from
                    // the table, as loadPriceTable() does.
                    table[0].push_back(std::move(cell));
                    if (onHeader)
                        onHeader();
                },
                [&](std::size_t n) {
                    if (onRowCount)
                        onRowCount(n);
                    // One row more than the data rows, for the header. The table only grows, so a
                    // shorter section after a longer one takes no rows away.
                    if (table.size() < n + 1)
                        table.resize(n + 1);
                },
                [&](auto& m, const auto& row, std::size_t l) {
                    // Shifted by one for the header row: the section's first data row, l = 0, goes
                    // to table[1], which the readers fetch as data row 1.
                    m.appendAttributes(row, trace, table[l + 1]);
                });
        });
    }

    void CVaR::readParameters(const std::string& path) {
        xml::ThreadScope scope;
        if (!scope.ok())
            return;
        const std::shared_ptr<LoadedDocument> document = loadedDocument(path);
        if (!document)
            return;

        Trace trace([this](std::string_view text) { print(text); }, static_cast<bool>(console_));
        document->visit([&](auto& model) {
            // withRows is false here, so the two empty hooks at the end are never called.
            walk(
                model, "GetVarParam", false, trace, [] {},
                [&](auto& m, const auto& header, std::string value) {
                    const std::string name = m.nameCell(header);
                    // The name carries a final zero character: the cell for VaRModel has 9
                    // characters, not 8. strcmp stops at that zero, whereas comparing the
                    // std::string with the literal would not match.
                    const char* key = name.c_str();
                    if (std::strcmp(key, "VaRModel") == 0)
                        parameters.varModel = value;
                    else if (std::strcmp(key, "VaRHoldingPeriod") == 0)
                        parameters.holdingPeriod = toDouble(value);
                    else if (std::strcmp(key, "VaRConfidenceLevel") == 0)
                        parameters.confidenceLevel = toDouble(value);
                    else if (std::strcmp(key, "ReportingCurrency") == 0)
                        parameters.reportingCurrency = currencyFromCode(value);
                    else if (std::strcmp(key, "VaRSimulation") == 0)
                        parameters.simulationCount = toDouble(value);
                    else
                        parameters.simulationCount = 100;
                },
                [](std::size_t) {}, [](auto&, const auto&, std::size_t) {});
        });
    }

    void CVaR::loadPortfolioTable(const std::string& path) {
        // The number of positions is the section's row count. readPriceSeries() divides its rows
        // by it, so the portfolio has to be loaded before the prices.
        loadSectionTable(path, "Portfolio", portfolioTable, HeaderHook(),
                         [this](std::size_t n) { positionCount = static_cast<double>(n); });
    }

    void CVaR::loadPriceTable(const std::string& path) {
        // The first header cell holds the number of prices per position. The hook runs after each
        // header cell and reads that same first cell each time, so the repeats change nothing.
        loadSectionTable(
            path, "VarDataPeriod", priceTable, [this] { dayCount = toDouble(priceTable[0][0]); },
            RowCountHook());
    }

    void CVaR::loadExchangeRateTable(const std::string& path) {
        // As with the portfolio, the count comes from the row list and not from a cell of the
        // document.
        loadSectionTable(path, "VarExchangeRate", exchangeRateTable, HeaderHook(),
                         [this](std::size_t n) { exchangeRateCount = static_cast<double>(n); });
    }

    void CVaR::readPortfolio(const std::string& path) {
        loadPortfolioTable(path);
        const std::size_t n = rowCount(positionCount, path, "Portfolio", "position count");
        // Replaces the records of an earlier call, so that the list has exactly n positions even
        // when it was longer before.
        portfolio.assign(n, PortfolioRecord());
        for (std::size_t r = 0; r < n; ++r) {
            // Eleven cells, because the highest index used below is 10. This check also proves
            // that the table has rows, which the look at portfolioTable[0] depends on.
            const auto& cells = dataRow(portfolioTable, r + 1, 11, path, "Portfolio");
            PortfolioRecord& position = portfolio[r];
            position.portfolioText =
                portfolioTable[0].empty() ? std::string() : portfolioTable[0][0];
            position.text0 = cells[0];
            position.text1 = cells[1];
            position.productName = cells[2];
            // Comes before the unit price, since the Money made there takes this currency.
            position.priceCurrency = currencyFromCode(cells[5]);
            position.unitPrice = QuantLib::Money(toDouble(cells[3]), position.priceCurrency);
            position.quantity = toDouble(cells[4]);
            position.number8 = toDouble(cells[8]);
            position.number9 = toDouble(cells[9]);
            position.text10 = cells[10];
            // Stays in the currency of the price, with no conversion: 5 units at 20 give 100 of
            // that currency.
            position.marketValue = position.unitPrice * position.quantity;
        }
    }

    void CVaR::readPriceSeries(const std::string& path) {
        loadPriceTable(path);
        // Uses the count that loading the portfolio has set, as this section does not state the
        // number of positions itself.
        const std::size_t n = rowCount(positionCount, path, "VarDataPeriod", "position count");
        const std::size_t days = rowCount(dayCount, path, "VarDataPeriod", "day count");
        const std::size_t available = priceTable.empty() ? 0 : priceTable.size() - 1;
        // Multiplied as doubles, so that large counts cannot wrap around, and checked before
        // memory is reserved for them. Two positions of 251 prices need 502 data rows; surplus
        // rows are accepted and ignored.
        QL_REQUIRE(
            static_cast<double>(n) * static_cast<double>(days) <= static_cast<double>(available),
            path << ": section \"VarDataPeriod\": " << n << " positions of " << days
                 << " prices need " << describe(static_cast<double>(n) * static_cast<double>(days))
                 << " data rows, the section has " << available);

        priceSeries.assign(n, std::vector<double>());
        // Runs on across the positions, because the rows lie position after position: c is p *
        // days + t. With 250 prices each, price 3 of position 1 has c = 253 and is read from data
        // row 254.
        std::size_t c = 0;
        for (std::size_t p = 0; p < n; ++p) {
            std::vector<double>& prices = priceSeries[p];
            prices.reserve(days);
            for (std::size_t t = 0; t < days; ++t, ++c) {
                const auto& cells = dataRow(priceTable, c + 1, 3, path, "VarDataPeriod");
                prices.push_back(toDouble(cells[2]));
            }
        }

        // log returns, in place: cell t still holds a price when t - 1 is done
        for (std::size_t p = 0; p < n; ++p) {
            std::vector<double>& row = priceSeries[p];
            // Each return needs the next older price, which is why t goes upwards. Prices 110, 100
            // and 80 become 0.0953, 0.2231 and 80: the last cell keeps the oldest price, which
            // inputsFromSections() picks up. Writing t + 1 < days, not t < days - 1, keeps the
            // loop from running when days is 0.
            for (std::size_t t = 0; t + 1 < days; ++t)
                row[t] = std::log(row[t]) - std::log(row[t + 1]);
        }
    }

    void CVaR::readExchangeRates(const std::string& path) {
        loadExchangeRateTable(path);
        const std::size_t n =
            rowCount(exchangeRateCount, path, "VarExchangeRate", "exchange-rate count");
        // The rates of an earlier call are dropped, while the new ones keep the order of the
        // document's rows.
        exchangeRates.clear();
        exchangeRates.reserve(n);
        for (std::size_t r = 0; r < n; ++r) {
            const auto& cells = dataRow(exchangeRateTable, r + 1, 3, path, "VarExchangeRate");
            const QuantLib::Currency source = currencyFromCode(cells[0]);
            const QuantLib::Currency target = currencyFromCode(cells[1]);
            // The rate is the price of one unit of the source in units of the target, so the order
            // of the two currencies matters.
            exchangeRates.emplace_back(source, target, toDouble(cells[2]));
        }
    }

    Inputs CVaR::inputsFromSections() const {
        Inputs inputs;
        // Positions and series are matched by index, which relies on both sections listing the
        // products in the same order. The shorter list sets the number, so a position without a
        // series is left out.
        const std::size_t n = std::min(portfolio.size(), priceSeries.size());
        // Cast without a check of its own: readPriceSeries() has already refused counts that are
        // not whole. It must be the same count the series were built with, as the indexes below
        // depend on it.
        const auto m = static_cast<std::size_t>(dayCount);
        // m prices give m - 1 returns, so 251 prices give 250. With 0 or 1 price there are none,
        // and the subtraction is not reached for 0.
        const std::size_t N = m >= 2 ? m - 1 : 0;
        inputs.returns = ReturnMatrix(n, N);
        inputs.names.reserve(n);
        inputs.values.reserve(n);
        inputs.oldestPrices.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            // the name without the zero character that the conversion ends it with
            const std::string& name = portfolio[i].productName;
            inputs.names.push_back(
                !name.empty() && name.back() == '\0' ? name.substr(0, name.size() - 1) : name);
            inputs.values.push_back(portfolio[i].marketValue.value());
            const std::vector<double>& series = priceSeries[i];
            // Copies only the first N cells, because the last cell of a series is a price and not
            // a return.
            std::copy(series.begin(), series.begin() + static_cast<std::ptrdiff_t>(N),
                      inputs.returns.row(i));
            // Takes that last cell, the oldest price; without any prices 0 stands in its place.
            inputs.oldestPrices.push_back(m >= 1 ? series[m - 1] : 0.0);
        }
        inputs.holdingPeriod = parameters.holdingPeriod;
        inputs.confidenceLevel = parameters.confidenceLevel;
        const QuantLib::Currency& currency = parameters.reportingCurrency;
        // A reporting currency that was never set gives an empty code, and code() is not asked of
        // an empty currency.
        inputs.currency = currency.empty() ? std::string() : currency.code();
        // The dates, the position currencies and the exchange rates stay empty here. By the rules
        // of Inputs, the figures then name no date and each position counts as being in the
        // reporting currency.
        return inputs;
    }

}
