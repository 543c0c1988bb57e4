// The section walk over the input document, its trace, and the four
// readers built on it.

#include <document/sectionstream.hpp>
#include <facade/VaR.hpp>
#include <calculator/remarks.hpp>
#include <sections/pricerows.hpp>
#ifdef QUORVEX_COMPACT_DOCUMENT
#include <document/compactdocument.hpp>
#else
#include <document/xmldom.hpp>
#endif

#include <ql/errors.hpp>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>

namespace quorvex {

    namespace {

        constexpr std::size_t traceChunk = 1 << 16;

        /* The trace of a walk: the lines that describe every visited node,
           collected and handed to the console in chunks. Without a console
           it collects nothing. What it holds goes out at flush(), never in
           its destructor: a console that fails ends the run with its
           reason instead of the process.
        */
        class Trace {
          public:
            Trace(std::function<void(std::string_view)> out, bool enabled)
            : out_(std::move(out)), enabled_(enabled) {}
            Trace(const Trace&) = delete;
            Trace& operator=(const Trace&) = delete;

            bool enabled() const { return enabled_; }
            //! the walk found `count` sections under the root
            template <class Model> void sections(std::size_t count, const Model& model) {
                if (enabled_)
                    *this << "Number of nodes: " << count << "\n"
                          << "\nRoot: " << model.rootName() << "\n";
            }
            //! the k-th section element
            template <class Model, class Node>
            void section(std::size_t k, const Model& model, const Node& node,
                         std::size_t children) {
                if (enabled_)
                    *this << "\n\n"
                          << k << "\n"
                          << "Type: " << model.typeString(node) << "\n"
                          << "Node: " << model.name(node) << "\n"
                          << "Text: " << model.text(node) << "\n"
                          << "Parent: " << model.parentName(node) << "\n"
                          << "Child nodes: " << children << "\n";
            }
            //! a header node, a data row or an attribute, with its text
            void node(std::string_view type, std::string_view name, std::string_view text) {
                if (enabled_)
                    *this << "\nAttribute type: " << type << "\n"
                          << "Attribute name: " << name << "\n"
                          << "Attribute value: " << text << "\n";
            }
            //! a data row, with the text of its descendants
            template <class Model, class Node> void row(const Model& model, const Node& node) {
                if (enabled_)
                    this->node(model.typeString(node), model.name(node), model.text(node));
            }
            //! the row list of a section holds `count` rows
            void rowList(std::size_t count) {
                if (enabled_)
                    *this << "Child nodes: " << count << "\n";
            }
            //! hands what is collected to the console
            void flush() {
                if (!buffer_.empty())
                    out_(buffer_);
                buffer_.clear();
            }

          private:
            Trace& operator<<(std::string_view text) {
                buffer_ += text;
                if (buffer_.size() >= traceChunk)
                    flush();
                return *this;
            }
            Trace& operator<<(std::size_t count) {
                return *this << std::string_view(std::to_string(count));
            }

            std::function<void(std::string_view)> out_;
            std::string buffer_;
            bool enabled_;
        };

#ifndef QUORVEX_COMPACT_DOCUMENT
        std::string narrowText(const std::wstring& text) {
            std::string narrow;
            CVaR::toNarrow(text.c_str(), narrow, CP_UTF8_PAGE);
            return narrow;
        }
#endif

        // A table cell as the trace prints it: without the final zero.
        std::string_view printed(const std::string& cell) {
            return cell.empty() ? std::string_view()
                                : std::string_view(cell.data(), cell.size() - 1);
        }

#ifndef QUORVEX_COMPACT_DOCUMENT
        // The walk over the platform's DOM.
        struct DomModel {
            using Node = xml::Node;
            const xml::Document& document;

            static std::string utf8(const std::wstring& text) {
                return std::string(printed(narrowText(text)));
            }
            std::vector<Node> sections(const char* tag) const {
                return document.elementsByTagName(std::wstring(tag, tag + std::strlen(tag)));
            }
            std::string rootName() const { return utf8(document.documentElement().name()); }
            static bool isSection(const Node& node) {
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
                    // the value itself: a DOM's text of an attribute may be trimmed
                    std::string cell = narrowText(attribute.value());
                    if (trace.enabled())
                        trace.node(utf8(attribute.typeString()), utf8(attribute.name()),
                                   printed(cell));
                    cells.push_back(std::move(cell));
                }
            }
        };

#else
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
            std::string textCell(Node node) const { return document.text(node) + '\0'; }
            std::string nameCell(Node node) const {
                return std::string(document.name(node)) + '\0';
            }
            bool hasAttributeMap(Node node) const { return document.isElement(node); }
            void appendAttributes(Node row, Trace& trace, std::vector<std::string>& cells) const {
                if (trace.enabled())
                    for (std::size_t k = 0; k < document.attributeCount(row); ++k)
                        trace.node("attribute", document.attributeName(row, k),
                                   printed(document.attributeCell(row, k)));
                document.appendCells(row, cells);
            }
        };
#endif

        //! What a walk tells the reader of a section; each hook does nothing here.
        struct SectionVisitor {
            //! whether the walk goes on to the data rows of the last header
            static constexpr bool withRows = true;
            //! a section element, before its headers
            void section() {}
            //! a header node of the section and its text cell
            template <class Model, class Node> void header(Model&, const Node&, std::string) {}
            //! the number of data rows, before the first
            void rowList(std::size_t) {}
            //! data row l (from 0), a node with an attribute map
            template <class Model, class Node> void row(Model&, const Node&, std::size_t) {}
        };

        // The data rows of a section: the children of its last header.
        // False when the walk of the tag ends here.
        template <class Model, class Nodes, class Visitor>
        bool walkRows(Model& model, const Nodes& headers, Trace& trace, Visitor& visitor) {
            if (headers.empty()) {
                // no row list: a header row without cells and no data rows
                visitor.rowList(0);
                return false;
            }
            const auto rows = model.children(headers.back());
            trace.rowList(rows.size());
            visitor.rowList(rows.size());
            for (std::size_t l = 0; l < rows.size(); ++l) {
                trace.row(model, rows[l]);
                if (!model.hasAttributeMap(rows[l]))
                    return false;
                visitor.row(model, rows[l], l);
            }
            return true;
        }

        /* The walk of one section tag: for every section element its
           header nodes, then (Visitor::withRows) the children of the last
           one, the data rows. The trace hears of every node first, then
           the visitor.
        */
        template <class Model, class Visitor>
        void walkSections(Model& model, const char* tag, Trace& trace, Visitor& visitor) {
            const auto sections = model.sections(tag);
            trace.sections(sections.size(), model);
            std::size_t k = 0;
            for (const auto& section : sections) {
                if (!model.isSection(section))
                    continue;
                const auto headers = model.children(section);
                trace.section(++k, model, section, headers.size());
                visitor.section();
                for (const auto& header : headers) {
                    std::string cell = model.textCell(header);
                    if (trace.enabled())
                        trace.node(model.typeString(header), model.name(header), printed(cell));
                    visitor.header(model, header, std::move(cell));
                }
                if (Visitor::withRows && !walkRows(model, headers, trace, visitor))
                    return;
            }
        }

        //! the walk of one section tag, its trace handed to the console at the end
        template <class Model, class Visitor>
        void walk(Model& model, const char* tag, Trace& trace, Visitor& visitor) {
            walkSections(model, tag, trace, visitor);
            trace.flush();
        }

        //! Fills a section's text table: header cells in row 0, data row l in row l + 1.
        struct TableVisitor : SectionVisitor {
            CVaR::TextTable& table;
            Trace& trace;
            //! the section's count, and what sets it
            double& count;
            CVaR::CountFrom countFrom;

            void section() {
                if (table.empty())
                    table.resize(1);
            }
            template <class Model, class Node> void header(Model&, const Node&, std::string cell) {
                table[0].push_back(std::move(cell));
                if (countFrom == CVaR::CountFrom::firstHeader)
                    count = CVaR::toDouble(table[0][0]);
            }
            void rowList(std::size_t n) {
                if (countFrom == CVaR::CountFrom::rowList)
                    count = static_cast<double>(n);
                if (table.size() < n + 1)
                    table.resize(n + 1);
            }
            template <class Model, class Node>
            void row(Model& model, const Node& node, std::size_t l) {
                model.appendAttributes(node, trace, table[l + 1]);
            }
        };

        //! Reads the parameter section's headers by name.
        struct ParameterVisitor : SectionVisitor {
            static constexpr bool withRows = false;
            CVaR::VaR_Parameters& parameters;

            //! the headers given, as (name, text) pairs
            std::vector<std::pair<std::string, std::string>> given;

            explicit ParameterVisitor(CVaR::VaR_Parameters& target) : parameters(target) {}
            template <class Model, class Node>
            void header(Model& model, const Node& node, std::string value) {
                setting(model.nameCell(node), std::move(value));
            }
            //! a header node's name and text, as cells
            void setting(const std::string& name, const std::string& value) {
                given.emplace_back(name, value);
                const char* key = name.c_str();
                if (std::strcmp(key, "VaRModel") == 0)
                    parameters.varModel = value;
                else if (std::strcmp(key, "VaRHoldingPeriod") == 0)
                    parameters.holdingPeriod = CVaR::toDouble(value);
                else if (std::strcmp(key, "VaRConfidenceLevel") == 0)
                    parameters.confidenceLevel = CVaR::toDouble(value);
                else if (std::strcmp(key, "ReportingCurrency") == 0)
                    parameters.reportingCurrency = CVaR::currencyFromCode(value);
                else if (std::strcmp(key, "VaRSimulation") == 0)
                    parameters.simulationCount = CVaR::toDouble(value);
                else
                    parameters.simulationCount = 100;
            }
        };

        //! A section's header cells as the stream hands them over.
        struct StreamedSection : xml::SectionReceiver {
            bool found = false;
            //! (name, text) of each header node, as cells with their final zeros
            std::vector<std::pair<std::string, std::string>> headers;
            std::size_t rows = 0;

            void header(std::string_view name, std::string_view text) override {
                found = true;
                headers.emplace_back(std::string(name) + '\0', std::string(text) + '\0');
            }
            void row(std::size_t, const std::string_view*, std::size_t) override { found = true; }
            void end(std::size_t count) override {
                found = true;
                rows = count;
            }
        };

        //! ... and the cells of its data rows.
        struct StreamedTable : StreamedSection {
            CVaR::TextTable cells; //!< data row l in entry l

            void row(std::size_t, const std::string_view* values, std::size_t count) override {
                found = true;
                std::vector<std::string>& row = cells.emplace_back();
                row.reserve(count);
                for (std::size_t k = 0; k < count; ++k)
                    row.push_back(std::string(values[k]) + '\0');
            }
        };

        //! ... and its price rows, one number each.
        struct StreamedPrices : StreamedSection {
            std::shared_ptr<PriceRows> prices = std::make_shared<PriceRows>();
            bool started = false;

            void row(std::size_t, const std::string_view* values, std::size_t count) override {
                found = true;
                if (!started) {
                    // the first position's rows keep their dates
                    started = true;
                    const double days = headers.empty() ? 0.0 : CVaR::toDouble(headers[0].second);
                    if (days >= 1.0 && days < 1e9)
                        prices->keepFirst(static_cast<std::size_t>(days));
                }
                prices->add(values, count);
            }
        };

        //! The four sections of a streamed document.
        struct StreamedSections {
            StreamedSection parameters;
            StreamedTable portfolio, exchangeRates;
            StreamedPrices prices;
        };

        /* Whether runs without a trace stream their documents: yes, unless
           QUORVEX_DOCUMENT_READER says "tree" (which reads every document
           whole, as a traced run does).
        */
        bool streamingAllowed() {
            const char* reader = std::getenv("QUORVEX_DOCUMENT_READER");
            return reader == nullptr || std::strcmp(reader, "tree") != 0;
        }

        //! the sections of the document at the path, or null when it needs its tree
        std::unique_ptr<StreamedSections> streamDocument(const std::string& path) {
            auto sections = std::make_unique<StreamedSections>();
#ifndef _WIN32
            // room for a price row every 20 bytes; pages never filled cost nothing
            struct stat status {};
            if (::stat(path.c_str(), &status) == 0 && status.st_size > 0)
                sections->prices.prices->reserve(static_cast<std::size_t>(status.st_size) / 20);
#endif
            const std::vector<xml::SectionTag> tags{
                {"GetVarParam", &sections->parameters, false},
                {"VarExchangeRate", &sections->exchangeRates, true},
                {"Portfolio", &sections->portfolio, true},
                {"VarDataPeriod", &sections->prices, true}};
            if (!xml::streamSections(path, tags))
                return nullptr;
            return sections;
        }

        // Counts read from a document must be whole numbers of rows.
        std::size_t rowCount(double count, const std::string& path, const char* section,
                             const char* what) {
            QL_REQUIRE(std::isfinite(count) && count >= 0.0 && std::floor(count) == count,
                       path << ": section \"" << section << "\": " << what << " " << describe(count)
                            << " is not a whole number of at least 0");
            return static_cast<std::size_t>(count);
        }

        // Data row `row` (from 1) must exist and hold at least `cells` cells.
        const std::vector<std::string>& dataRow(const CVaR::TextTable& table, std::size_t row,
                                                std::size_t cells, const std::string& path,
                                                const char* section) {
            QL_REQUIRE(row < table.size(), path << ": section \"" << section << "\": data row "
                                                << row << " is missing (the section has "
                                                << (table.empty() ? 0 : table.size() - 1)
                                                << " data rows)");
            const auto& cellsOfRow = table[row];
            QL_REQUIRE(cellsOfRow.size() >= cells,
                       path << ": section \"" << section << "\": data row " << row << " has "
                            << cellsOfRow.size() << " cells, " << cells << " expected");
            return cellsOfRow;
        }

    }

    //! A document loaded for the readers: compact on Linux, the DOM elsewhere.
    struct CVaR::LoadedDocument {
        std::string path;
        xml::LoadResult result;
        //! the sections, when the document was streamed instead of loaded
        std::unique_ptr<StreamedSections> streamed;
#ifdef QUORVEX_COMPACT_DOCUMENT
        xml::CompactDocument compact;

        LoadedDocument(const std::string& documentPath, bool stream) : path(documentPath) {
            if (stream && (streamed = streamDocument(path))) {
                result.ok = true;
                result.file = path;
                return;
            }
            result = compact.load(path);
            if (result)
                for (const char* tag : {"Portfolio", "VarDataPeriod", "VarExchangeRate"})
                    compact.countRowReads(tag);
        }

        //! runs the walker over the document's model
        template <class Walker> void visit(const Walker& walker) {
            CompactModel model{compact};
            walker(model);
        }
#else
        xml::Document dom;

        LoadedDocument(const std::string& documentPath, bool stream) : path(documentPath) {
            if (stream && (streamed = streamDocument(path))) {
                result.ok = true;
                result.file = path;
                return;
            }
            result = dom.load(path);
        }

        //! runs the walker over the document's model
        template <class Walker> void visit(const Walker& walker) {
            DomModel model{dom};
            walker(model);
        }
#endif
    };

    void CVaR::shareDocument(const std::string& path) {
        // a run without a trace reads the sections as the bytes go by
        sharedDocument_ = std::make_shared<LoadedDocument>(path, !console_ && streamingAllowed());
    }

    const xml::LoadResult& CVaR::sharedLoadResult() const {
        return sharedDocument_->result;
    }

    std::string CVaR::loadFailure(const xml::LoadResult& result) {
#ifndef _WIN32
        // the parser's words for a missing file differ; say it as hosts know it
        struct stat status {};
        if (::stat(result.file.c_str(), &status) != 0 && errno == ENOENT)
            return result.file + ": File not found";
#endif
        return result.message();
    }

    void CVaR::releaseDocument() {
        sharedDocument_.reset();
    }

    std::shared_ptr<CVaR::LoadedDocument> CVaR::documentAt(const std::string& path) {
        if (sharedDocument_ && sharedDocument_->path == path)
            return sharedDocument_;
        return std::make_shared<LoadedDocument>(path, false);
    }

    std::shared_ptr<CVaR::LoadedDocument> CVaR::loadedDocument(const std::string& path) {
        std::shared_ptr<LoadedDocument> document = documentAt(path);
        if (document->result)
            return document;
        lastLoadError_ = loadFailure(document->result);
        return nullptr;
    }

    void CVaR::loadSectionTable(const std::string& path, const char* tag, TextTable& table,
                                double& count, CountFrom countFrom) {
        xml::ThreadScope scope;
        if (!scope.ok())
            return;
        const std::shared_ptr<LoadedDocument> document = loadedDocument(path);
        if (!document)
            return;
        if (document->streamed)
            return streamedTable(*document, tag, table, count, countFrom);

        Trace trace([this](std::string_view text) { print(text); }, static_cast<bool>(console_));
        TableVisitor visitor{{}, table, trace, count, countFrom};
        document->visit([&](auto& model) { walk(model, tag, trace, visitor); });
    }

    /* A streamed section into its table as the walk would fill it: the
       header cells appended to row 0, data row l to row l + 1. The price
       section keeps its data rows as PriceRows and its table the header
       row alone.
    */
    void CVaR::streamedTable(LoadedDocument& document, const char* tag, TextTable& table,
                             double& count, CountFrom countFrom) {
        StreamedSections& sections = *document.streamed;
        const bool prices = std::strcmp(tag, "VarDataPeriod") == 0;
        StreamedSection& section = prices ? static_cast<StreamedSection&>(sections.prices)
                                   : std::strcmp(tag, "Portfolio") == 0
                                       ? static_cast<StreamedSection&>(sections.portfolio)
                                       : static_cast<StreamedSection&>(sections.exchangeRates);
        if (!section.found)
            return;
        if (table.empty())
            table.resize(1);
        for (auto& [name, text] : section.headers) {
            table[0].push_back(std::move(text));
            if (countFrom == CountFrom::firstHeader)
                count = toDouble(table[0][0]);
        }
        const std::size_t n = section.rows;
        if (countFrom == CountFrom::rowList)
            count = static_cast<double>(n);
        if (prices) {
            priceRows_ = sections.prices.prices;
            return;
        }
        TextTable& cells = static_cast<StreamedTable&>(section).cells;
        if (table.size() == 1) {
            table.insert(table.end(), std::make_move_iterator(cells.begin()),
                         std::make_move_iterator(cells.end()));
            return;
        }
        if (table.size() < n + 1)
            table.resize(n + 1);
        for (std::size_t l = 0; l < cells.size(); ++l)
            table[l + 1].insert(table[l + 1].end(), std::make_move_iterator(cells[l].begin()),
                                std::make_move_iterator(cells[l].end()));
    }

    void CVaR::readParameters(const std::string& path) {
        xml::ThreadScope scope;
        if (!scope.ok())
            return;
        const std::shared_ptr<LoadedDocument> document = loadedDocument(path);
        if (!document)
            return;

        ParameterVisitor visitor(parameters);
        if (document->streamed) {
            for (const auto& [name, text] : document->streamed->parameters.headers)
                visitor.setting(name, text);
        } else {
            Trace trace([this](std::string_view text) { print(text); },
                        static_cast<bool>(console_));
            document->visit([&](auto& model) { walk(model, "GetVarParam", trace, visitor); });
        }
        checkParameters(path, visitor.given);
    }

    void CVaR::loadPortfolioTable(const std::string& path) {
        loadSectionTable(path, "Portfolio", portfolioTable, positionCount, CountFrom::rowList);
    }

    void CVaR::loadPriceTable(const std::string& path) {
        loadSectionTable(path, "VarDataPeriod", priceTable, dayCount, CountFrom::firstHeader);
    }

    void CVaR::loadExchangeRateTable(const std::string& path) {
        loadSectionTable(path, "VarExchangeRate", exchangeRateTable, exchangeRateCount,
                         CountFrom::rowList);
    }

    void CVaR::readPortfolio(const std::string& path) {
        loadPortfolioTable(path);
        // a walk that found the section has given it its header row
        QL_REQUIRE(!portfolioTable.empty(), path << ": the document has no \"Portfolio\" section");
        const std::size_t n = rowCount(positionCount, path, "Portfolio", "position count");
        portfolio.assign(n, PortfolioRecord());
        for (std::size_t r = 0; r < n; ++r) {
            const auto& cells = dataRow(portfolioTable, r + 1, 11, path, "Portfolio");
            PortfolioRecord& position = portfolio[r];
            position.portfolioText =
                portfolioTable[0].empty() ? std::string() : portfolioTable[0][0];
            position.text0 = cells[0];
            position.text1 = cells[1];
            position.productName = cells[2];
            position.priceCurrency = currencyFromCode(cells[5]);
            position.unitPrice = QuantLib::Money(toDouble(cells[3]), position.priceCurrency);
            position.quantity = toDouble(cells[4]);
            position.number8 = toDouble(cells[8]);
            position.number9 = toDouble(cells[9]);
            position.text10 = cells[10];
            position.marketValue = position.unitPrice * position.quantity;
        }
        checkPortfolio(path);
    }

    void CVaR::readPriceSeries(const std::string& path) {
        loadPriceTable(path);
        QL_REQUIRE(!priceTable.empty(), path << ": the document has no \"VarDataPeriod\" section");
        const std::size_t n = rowCount(positionCount, path, "VarDataPeriod", "position count");
        const std::size_t days = rowCount(dayCount, path, "VarDataPeriod", "day count");
        const std::size_t available = priceRows_           ? priceRows_->size()
                                      : priceTable.empty() ? 0
                                                           : priceTable.size() - 1;
        QL_REQUIRE(
            static_cast<double>(n) * static_cast<double>(days) <= static_cast<double>(available),
            path << ": section \"VarDataPeriod\": " << n << " positions of " << days
                 << " prices need " << describe(static_cast<double>(n) * static_cast<double>(days))
                 << " data rows, the section has " << available);
        if (priceRows_)
            return streamedPriceSeries(path, n, days);

        priceSeries.assign(n, std::vector<double>());
        std::size_t c = 0;
        for (std::size_t p = 0; p < n; ++p) {
            std::vector<double>& prices = priceSeries[p];
            prices.reserve(days);
            for (std::size_t t = 0; t < days; ++t, ++c) {
                const auto& cells = dataRow(priceTable, c + 1, 3, path, "VarDataPeriod");
                prices.push_back(toDouble(cells[2]));
            }
        }

        checkPrices(path, n, days);

        // log returns, in place: cell t still holds a price when t - 1 is done
        for (std::size_t p = 0; p < n; ++p) {
            std::vector<double>& row = priceSeries[p];
            if (days >= 2)
                logReturns(row.data(), row.data(), days);
        }
    }

    /* The streamed price rows become the run's returns where they stand:
       the rows of the positions, position by position, are the prices of
       a positions x observations array, which turns into the positions x
       (observations - 1) array of returns front to back.
    */
    void CVaR::streamedPriceSeries(const std::string& path, std::size_t n, std::size_t days) {
        const std::size_t needed = n * days;
        if (const std::size_t row = priceRows_->firstShort(1, needed))
            QL_FAIL(path << ": section \"VarDataPeriod\": data row " << row << " has "
                         << priceRows_->cells(row) << " cells, 3 expected");
        checkPrices(path, n, days);

        std::vector<double>& prices = priceRows_->prices();
        prices.resize(needed);
        streamedOldest_.clear();
        streamedOldest_.reserve(n);
        const std::size_t N = days >= 2 ? days - 1 : 0;
        for (std::size_t p = 0; p < n; ++p) {
            streamedOldest_.push_back(prices[p * days + days - 1]);
            if (N > 0)
                logReturns(prices.data() + p * days, prices.data() + p * N, days);
        }
        prices.resize(n * N);
        streamedReturns_ = ReturnMatrix(n, N, std::move(prices));
        streamedSeries_ = true;
    }

    void CVaR::logReturns(const double* prices, double* returns, std::size_t days) {
        // one logarithm a price: return t is the difference of t's and t + 1's
        double newer = std::log(prices[0]);
        for (std::size_t t = 0; t + 1 < days; ++t) {
            const double older = std::log(prices[t + 1]);
            returns[t] = newer - older;
            newer = older;
        }
    }

    void CVaR::readExchangeRates(const std::string& path) {
        loadExchangeRateTable(path);
        const std::size_t n =
            rowCount(exchangeRateCount, path, "VarExchangeRate", "exchange-rate count");
        exchangeRates.clear();
        exchangeRates.reserve(n);
        for (std::size_t r = 0; r < n; ++r) {
            const auto& cells = dataRow(exchangeRateTable, r + 1, 3, path, "VarExchangeRate");
            const QuantLib::Currency source = currencyFromCode(cells[0]);
            const QuantLib::Currency target = currencyFromCode(cells[1]);
            exchangeRates.emplace_back(source, target, toDouble(cells[2]));
        }
    }

    namespace {

        std::string withoutZero(const std::string& cell) {
            return !cell.empty() && cell.back() == '\0' ? cell.substr(0, cell.size() - 1) : cell;
        }

        /* The dates of the first position's price rows: the first cell of
           its first row, other than the price, that holds an ISO date, when
           that cell holds one in every row; none otherwise. */
        std::vector<std::string> priceDates(const CVaR::TextTable& table, std::size_t days,
                                            std::size_t firstRow) {
            if (days == 0 || table.size() < days + firstRow)
                return {};
            const std::vector<std::string>& first = table[firstRow];
            for (std::size_t k = 0; k < first.size(); ++k) {
                if (k == 2 || !isoDate(withoutZero(first[k])))
                    continue;
                std::vector<std::string> dates;
                dates.reserve(days);
                for (std::size_t t = firstRow; t < days + firstRow; ++t) {
                    if (table[t].size() <= k || !isoDate(withoutZero(table[t][k])))
                        return {};
                    dates.push_back(withoutZero(table[t][k]));
                }
                return dates;
            }
            return {};
        }

    }

    Inputs CVaR::inputsFromSections() {
        Inputs inputs;
        const std::size_t series = streamedSeries_ ? streamedOldest_.size() : priceSeries.size();
        const std::size_t n = std::min(portfolio.size(), series);
        const auto m = static_cast<std::size_t>(dayCount);
        const std::size_t N = m >= 2 ? m - 1 : 0;
        if (streamedSeries_ && n == series)
            inputs.returns = std::move(streamedReturns_);
        else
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
            if (streamedSeries_) {
                if (n != series)
                    std::copy(streamedReturns_.row(i), streamedReturns_.row(i) + N,
                              inputs.returns.row(i));
                inputs.oldestPrices.push_back(m >= 1 ? streamedOldest_[i] : 0.0);
                continue;
            }
            const std::vector<double>& prices = priceSeries[i];
            std::copy(prices.begin(), prices.begin() + static_cast<std::ptrdiff_t>(N),
                      inputs.returns.row(i));
            inputs.oldestPrices.push_back(m >= 1 ? prices[m - 1] : 0.0);
        }
        inputs.holdingPeriod = parameters.holdingPeriod;
        inputs.confidenceLevel = parameters.confidenceLevel;
        const QuantLib::Currency& currency = parameters.reportingCurrency;
        inputs.currency = currency.empty() ? std::string() : currency.code();
        if (n > 0 && m >= 1)
            inputs.dates = priceRows_ ? priceDates(priceRows_->firstRows(), m, 0)
                                      : priceDates(priceTable, m, 1);
        inputs.positionCurrencies.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            const QuantLib::Currency& c = portfolio[i].priceCurrency;
            inputs.positionCurrencies.push_back(c.empty() ? std::string() : c.code());
        }
        for (const QuantLib::ExchangeRate& rate : exchangeRates)
            inputs.exchangeRates.push_back(
                {rate.source().empty() ? std::string() : rate.source().code(),
                 rate.target().empty() ? std::string() : rate.target().code(), rate.rate()});
        return inputs;
    }

}
