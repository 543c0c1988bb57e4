// The section walk over the input document, its trace, and the four
// readers built on it.

#include <sections/sectionreader.hpp>
#include <calculator/remarks.hpp>
#include <calculator/returns.hpp>
#include <currencies/currencies.hpp>
#include <document/sectionstream.hpp>
#include <document/treemodel.hpp>
#include <sections/conversions.hpp>
#include <sections/pricerows.hpp>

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
#include <stdexcept>

namespace quorvex::sections {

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
                        trace.node(model.typeString(header), model.name(header), cell);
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
            TextTable& table;
            Trace& trace;
            //! the section's count, and what sets it
            double& count;
            SectionReader::CountFrom countFrom;

            void section() {
                if (table.empty())
                    table.resize(1);
            }
            template <class Model, class Node> void header(Model&, const Node&, std::string cell) {
                table[0].push_back(std::move(cell));
                if (countFrom == SectionReader::CountFrom::firstHeader)
                    count = toDouble(table[0][0]);
            }
            void rowList(std::size_t n) {
                if (countFrom == SectionReader::CountFrom::rowList)
                    count = static_cast<double>(n);
                if (table.size() < n + 1)
                    table.resize(n + 1);
            }
            template <class Model, class Node>
            void row(Model& model, const Node& node, std::size_t l) {
                model.appendAttributes(
                    node, trace.enabled(),
                    [this](std::string_view type, std::string_view name, std::string_view text) {
                        trace.node(type, name, text);
                    },
                    table[l + 1]);
            }
        };

        //! Reads the parameter section's headers by name.
        struct ParameterVisitor : SectionVisitor {
            static constexpr bool withRows = false;
            Parameters& parameters;

            //! the headers given, as (name, text) pairs
            std::vector<std::pair<std::string, std::string>> given;

            explicit ParameterVisitor(Parameters& target) : parameters(target) {}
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
                    parameters.holdingPeriod = toDouble(value);
                else if (std::strcmp(key, "VaRConfidenceLevel") == 0)
                    parameters.confidenceLevel = toDouble(value);
                else if (std::strcmp(key, "ReportingCurrency") == 0)
                    parameters.reportingCurrency = currencyFromCode(value);
                else if (std::strcmp(key, "VaRSimulation") == 0)
                    parameters.simulationCount = toDouble(value);
                else
                    parameters.simulationCount = 100;
            }
        };

        //! A section's header cells as the stream hands them over.
        struct StreamedSection : xml::SectionReceiver {
            bool found = false;
            //! (name, text) of each header node
            std::vector<std::pair<std::string, std::string>> headers;
            std::size_t rows = 0;

            void header(std::string_view name, std::string_view text) override {
                found = true;
                headers.emplace_back(std::string(name), std::string(text));
            }
            void row(std::size_t, const std::string_view*, std::size_t) override { found = true; }
            void end(std::size_t count) override {
                found = true;
                rows = count;
            }
        };

        //! ... and the cells of its data rows.
        struct StreamedTable : StreamedSection {
            TextTable cells; //!< data row l in entry l

            void row(std::size_t, const std::string_view* values, std::size_t count) override {
                found = true;
                std::vector<std::string>& row = cells.emplace_back();
                row.reserve(count);
                for (std::size_t k = 0; k < count; ++k)
                    row.emplace_back(values[k]);
            }
        };

        //! ... or, without tables, the cells of its rows that the run reads.
        struct StreamedPositions : StreamedTable {
            bool compact = false;
            PositionCells positions;

            void row(std::size_t l, const std::string_view* values, std::size_t count) override {
                if (!compact)
                    return StreamedTable::row(l, values, count);
                found = true;
                positions.add(values, count);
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
                    const double days = headers.empty() ? 0.0 : toDouble(headers[0].second);
                    if (days >= 1.0 && days < 1e9)
                        prices->keepFirst(static_cast<std::size_t>(days));
                }
                prices->add(values, count);
            }
        };

        //! The four sections of a streamed document.
        struct StreamedSections {
            StreamedSection parameters;
            StreamedPositions portfolio;
            StreamedTable exchangeRates;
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
        std::unique_ptr<StreamedSections> streamDocument(const std::string& path, bool compact) {
            auto sections = std::make_unique<StreamedSections>();
            sections->portfolio.compact = compact;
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
            // 2^64: no count of rows reaches it, and no size_t holds it
            QL_REQUIRE(count < 18446744073709551616.0,
                       path << ": section \"" << section << "\": " << what << " " << describe(count)
                            << " is more rows than any document holds");
            return static_cast<std::size_t>(count);
        }

        // Data row `row` (from 1) must exist and hold at least `cells` cells.
        const std::vector<std::string>& dataRow(const TextTable& table, std::size_t row,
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

    //! A document loaded for the readers, or its sections streamed.
    struct SectionReader::LoadedDocument {
        std::string path;
        xml::LoadResult result;
        //! the sections, when the document was streamed instead of loaded
        std::unique_ptr<StreamedSections> streamed;
        xml::TreeDocument tree;

        //! `compact`: a streamed portfolio keeps only the cells a run reads
        LoadedDocument(const std::string& documentPath, bool stream, bool compact)
        : path(documentPath) {
            if (stream && (streamed = streamDocument(path, compact))) {
                result.ok = true;
                result.file = path;
                return;
            }
            result = tree.load(path);
            if (result)
                for (const char* tag : {"Portfolio", "VarDataPeriod", "VarExchangeRate"})
                    tree.countRowReads(tag);
        }

        //! runs the walker over the document's model
        template <class Walker> void visit(const Walker& walker) {
            xml::TreeModel model = tree.model();
            walker(model);
        }
    };

    SectionReader::SectionReader(ReadOptions options) : options_(std::move(options)) {}

    SectionReader::~SectionReader() = default;

    void SectionReader::print(std::string_view text) const {
        if (!options_.console)
            return;
        try {
            options_.console(text);
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception& e) {
            throw std::runtime_error(std::string("cannot write the trace: ") + e.what());
        } catch (...) {
            throw std::runtime_error("cannot write the trace");
        }
    }

    void SectionReader::readSections(const std::string& path) {
        // A table that lacks rows or cells ends the run, but only once every
        // reader has walked its section: the trace stays the whole walk.
        std::exception_ptr readerError;
        const auto read = [&readerError](auto&& step) {
            try {
                step();
            } catch (const QuantLib::Error&) {
                if (!readerError)
                    readerError = std::current_exception();
            }
        };
        {
            // the four readers walk one load of the document, released
            // before the platform's parser is
            const xml::ThreadScope scope;
            struct Release {
                SectionReader& reader;
                ~Release() { reader.sharedDocument_.reset(); }
            } release{*this};
            QL_REQUIRE(scope.ok(),
                       "cannot load " << shown(path)
                                      << ": the XML parser cannot start on this thread");
            // a run without a trace reads the sections as the bytes go by
            sharedDocument_ =
                std::make_shared<LoadedDocument>(path, !options_.console && streamingAllowed(),
                                                 !options_.keepTables);
            // a document that does not load ends the run with that cause alone
            const xml::LoadResult& loaded = sharedDocument_->result;
            if (!loaded) {
                lastLoadError_ = loadFailure(loaded);
                throw LoadError(__FILE__, __LINE__, BOOST_CURRENT_FUNCTION, lastLoadError_);
            }
            read([&] { readParameters(path); });
            read([&] { readExchangeRates(path); });
            read([&] { readPortfolio(path); });
            read([&] { readPriceSeries(path); });
        }
        if (readerError)
            std::rethrow_exception(readerError);
    }

    std::string SectionReader::loadFailure(const xml::LoadResult& result) const {
        const std::string& name = shown(result.file);
#ifndef _WIN32
        // the parser's words for a missing file differ; say it as hosts know it
        struct stat status {};
        if (::stat(result.file.c_str(), &status) != 0 && errno == ENOENT)
            return name + ": File not found";
#endif
        xml::LoadResult named = result;
        named.file = name;
        return named.message();
    }

    std::shared_ptr<SectionReader::LoadedDocument>
    SectionReader::documentAt(const std::string& path) {
        if (sharedDocument_ && sharedDocument_->path == path)
            return sharedDocument_;
        return std::make_shared<LoadedDocument>(path, false, false);
    }

    std::shared_ptr<SectionReader::LoadedDocument>
    SectionReader::loadedDocument(const std::string& path) {
        std::shared_ptr<LoadedDocument> document = documentAt(path);
        if (document->result)
            return document;
        lastLoadError_ = loadFailure(document->result);
        return nullptr;
    }

    void SectionReader::loadSectionTable(const std::string& path, const char* tag,
                                         TextTable& table, double& count, CountFrom countFrom) {
        xml::ThreadScope scope;
        if (!scope.ok())
            return;
        const std::shared_ptr<LoadedDocument> document = loadedDocument(path);
        if (!document)
            return;
        if (document->streamed)
            return streamedTable(*document, tag, table, count, countFrom);

        Trace trace([this](std::string_view text) { print(text); },
                    static_cast<bool>(options_.console));
        TableVisitor visitor{{}, table, trace, count, countFrom};
        document->visit([&](auto& model) { walk(model, tag, trace, visitor); });
    }

    /* A streamed section into its table as the walk would fill it: the
       header cells appended to row 0, data row l to row l + 1. The price
       section keeps its data rows as PriceRows and its table the header
       row alone.
    */
    void SectionReader::streamedTable(LoadedDocument& document, const char* tag,
                                      TextTable& table, double& count, CountFrom countFrom) {
        StreamedSections& streamed = *document.streamed;
        const bool prices = std::strcmp(tag, "VarDataPeriod") == 0;
        StreamedSection& section = prices ? static_cast<StreamedSection&>(streamed.prices)
                                   : std::strcmp(tag, "Portfolio") == 0
                                       ? static_cast<StreamedSection&>(streamed.portfolio)
                                       : static_cast<StreamedSection&>(streamed.exchangeRates);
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
            priceRows_ = streamed.prices.prices;
            return;
        }
        if (&section == &streamed.portfolio && streamed.portfolio.compact && table.size() == 1) {
            positionCells_ = std::move(streamed.portfolio.positions);
            compactPositions_ = true;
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

    void SectionReader::readParameters(const std::string& path) {
        xml::ThreadScope scope;
        if (!scope.ok())
            return;
        const std::shared_ptr<LoadedDocument> document = loadedDocument(path);
        if (!document)
            return;

        ParameterVisitor visitor(sections_.parameters);
        if (document->streamed) {
            for (const auto& [name, text] : document->streamed->parameters.headers)
                visitor.setting(name, text);
        } else {
            Trace trace([this](std::string_view text) { print(text); },
                        static_cast<bool>(options_.console));
            document->visit([&](auto& model) { walk(model, "GetVarParam", trace, visitor); });
        }
        checkParameters(shown(path), visitor.given);
    }

    void SectionReader::loadPortfolioTable(const std::string& path) {
        loadSectionTable(path, "Portfolio", sections_.portfolioTable, sections_.positionCount,
                         CountFrom::rowList);
    }

    void SectionReader::loadPriceTable(const std::string& path) {
        loadSectionTable(path, "VarDataPeriod", sections_.priceTable, sections_.dayCount,
                         CountFrom::firstHeader);
    }

    void SectionReader::loadExchangeRateTable(const std::string& path) {
        loadSectionTable(path, "VarExchangeRate", sections_.exchangeRateTable,
                         sections_.exchangeRateCount, CountFrom::rowList);
    }

    void SectionReader::readPortfolio(const std::string& document) {
        loadPortfolioTable(document);
        const std::string& path = shown(document);
        Sections& s = sections_;
        const TextTable& table = s.portfolioTable;
        // a walk that found the section has given it its header row
        QL_REQUIRE(!table.empty(), path << ": the document has no \"Portfolio\" section");
        const std::size_t n = rowCount(s.positionCount, path, "Portfolio", "position count");
        s.names.assign(n, std::string());
        s.values.assign(n, 0.0);
        s.currencies.assign(n, std::string());
        s.badNumbers.clear();
        for (std::size_t r = 0; r < n; ++r) {
            if (compactPositions_) {
                QL_REQUIRE(r < positionCells_.size(),
                           path << ": section \"Portfolio\": data row " << r + 1
                                << " is missing (the section has " << positionCells_.size()
                                << " data rows)");
                const std::size_t cells = positionCells_.cells(r);
                QL_REQUIRE(cells >= 11, path << ": section \"Portfolio\": data row " << r + 1
                                             << " has " << cells << " cells, 11 expected");
            } else {
                dataRow(table, r + 1, 11, path, "Portfolio");
            }
            const std::string_view unitPriceText = positionCell(r + 1, 3);
            const std::string_view quantityText = positionCell(r + 1, 4);
            s.names[r] = positionCell(r + 1, 2);
            const QuantLib::Currency currency =
                currencyFromCode(std::string(positionCell(r + 1, 5)));
            s.currencies[r] = currency.empty() ? std::string() : currency.code();
            const double unitPrice = toDouble(unitPriceText);
            const double quantity = toDouble(quantityText);
            s.values[r] = unitPrice * quantity;
            if (!std::isfinite(unitPrice))
                s.badNumbers.push_back({r + 1, 3, std::string(unitPriceText)});
            if (!std::isfinite(quantity))
                s.badNumbers.push_back({r + 1, 4, std::string(quantityText)});
        }
        checkPortfolio(path, n);
        // what the run reads of the rows is in the sections now
        positionCells_ = PositionCells();
    }

    std::string_view SectionReader::positionCell(std::size_t r, std::size_t k) const {
        if (!compactPositions_)
            return sections_.portfolioTable[r][k];
        return positionCells_.cell(r - 1, k);
    }

    void SectionReader::readPriceSeries(const std::string& document) {
        loadPriceTable(document);
        const std::string& path = shown(document);
        Sections& s = sections_;
        QL_REQUIRE(!s.priceTable.empty(),
                   path << ": the document has no \"VarDataPeriod\" section");
        const std::size_t n = rowCount(s.positionCount, path, "VarDataPeriod", "position count");
        const std::size_t days = rowCount(s.dayCount, path, "VarDataPeriod", "day count");
        const std::size_t available = priceRows_ ? priceRows_->size() : s.priceTable.size() - 1;
        QL_REQUIRE(
            static_cast<double>(n) * static_cast<double>(days) <= static_cast<double>(available),
            path << ": section \"VarDataPeriod\": " << n << " positions of " << days
                 << " prices need " << describe(static_cast<double>(n) * static_cast<double>(days))
                 << " data rows, the section has " << available);
        s.badPrices.clear();
        const std::size_t needed = n * days;
        if (priceRows_) {
            if (const std::size_t row = priceRows_->firstShort(1, needed))
                QL_FAIL(path << ": section \"VarDataPeriod\": data row " << row << " has "
                             << priceRows_->cells(row) << " cells, 3 expected");
            checkPrices(path, n, days);
            for (const auto& [row, cell] : priceRows_->unusualPrices()) {
                if (row > needed)
                    break;
                const double price = toDouble(cell);
                if (!(price > 0.0) || !std::isfinite(price))
                    s.badPrices.push_back({row, 2, cell});
            }
            s.streamed = true;
            return seriesFromPrices(priceRows_->prices(), n, days);
        }

        // the prices of the positions, one after the other, as the rows give them
        std::vector<double> prices;
        prices.reserve(needed);
        for (std::size_t c = 0; c < needed; ++c) {
            const auto& cells = dataRow(s.priceTable, c + 1, 3, path, "VarDataPeriod");
            const double price = toDouble(cells[2]);
            prices.push_back(price);
            if (!(price > 0.0) || !std::isfinite(price))
                s.badPrices.push_back({c + 1, 2, cells[2]});
        }
        checkPrices(path, n, days);
        seriesFromPrices(prices, n, days);
    }

    /* The prices, positions x observations as the rows come, become the
       run's returns where they stand: the positions x (observations - 1)
       array of returns, front to back, with each series' oldest price.
    */
    void SectionReader::seriesFromPrices(std::vector<double>& prices, std::size_t n,
                                         std::size_t days) {
        Sections& s = sections_;
        prices.resize(n * days);
        s.oldest.clear();
        s.oldest.reserve(n);
        const std::size_t N = days >= 2 ? days - 1 : 0;
        for (std::size_t p = 0; p < n; ++p) {
            s.oldest.push_back(days >= 1 ? prices[p * days + days - 1] : 0.0);
            logReturns(prices.data() + p * days, prices.data() + p * N, days);
        }
        prices.resize(n * N);
        s.returns = std::move(prices);
        s.seriesCount = n;
    }

    void SectionReader::readExchangeRates(const std::string& document) {
        loadExchangeRateTable(document);
        const std::string& path = shown(document);
        Sections& s = sections_;
        const std::size_t n =
            rowCount(s.exchangeRateCount, path, "VarExchangeRate", "exchange-rate count");
        s.exchangeRates.clear();
        s.exchangeRates.reserve(n);
        for (std::size_t r = 0; r < n; ++r) {
            const auto& cells = dataRow(s.exchangeRateTable, r + 1, 3, path, "VarExchangeRate");
            const QuantLib::Currency source = currencyFromCode(cells[0]);
            const QuantLib::Currency target = currencyFromCode(cells[1]);
            s.exchangeRates.emplace_back(source, target, toDouble(cells[2]));
        }
    }

    namespace {

        /* The dates of the first position's price rows: the first cell of
           its first row, other than the price, that holds an ISO date, when
           that cell holds one in every row; none otherwise. */
        std::vector<std::string> priceDates(const TextTable& table, std::size_t days,
                                            std::size_t firstRow) {
            if (days == 0 || table.size() < days + firstRow)
                return {};
            const std::vector<std::string>& first = table[firstRow];
            for (std::size_t k = 0; k < first.size(); ++k) {
                if (k == 2 || !isoDate(first[k]))
                    continue;
                std::vector<std::string> dates;
                dates.reserve(days);
                for (std::size_t t = firstRow; t < days + firstRow; ++t) {
                    if (table[t].size() <= k || !isoDate(table[t][k]))
                        return {};
                    dates.push_back(table[t][k]);
                }
                return dates;
            }
            return {};
        }

    }

    Inputs SectionReader::takeInputs() {
        Sections& s = sections_;
        Inputs inputs;
        const std::size_t series = s.seriesCount;
        const std::size_t n = std::min(s.names.size(), series);
        const auto m = static_cast<std::size_t>(s.dayCount);
        const std::size_t N = m >= 2 ? m - 1 : 0;
        if (n == series) {
            inputs.returns = ReturnMatrix(n, N, std::move(s.returns));
        } else {
            inputs.returns = ReturnMatrix(n, N);
            std::copy(s.returns.begin(), s.returns.begin() + static_cast<std::ptrdiff_t>(n * N),
                      inputs.returns.row(0));
        }
        s.returns.clear();
        s.seriesCount = 0;
        // the positions' values move over; only positions without a series stay behind
        s.names.resize(n);
        s.values.resize(n);
        s.currencies.resize(n);
        inputs.names = std::move(s.names);
        inputs.values = std::move(s.values);
        inputs.positionCurrencies = std::move(s.currencies);
        inputs.oldestPrices.reserve(n);
        for (std::size_t i = 0; i < n; ++i)
            inputs.oldestPrices.push_back(m >= 1 ? s.oldest[i] : 0.0);
        inputs.holdingPeriod = s.parameters.holdingPeriod;
        inputs.confidenceLevel = s.parameters.confidenceLevel;
        const QuantLib::Currency& currency = s.parameters.reportingCurrency;
        inputs.currency = currency.empty() ? std::string() : currency.code();
        if (n > 0 && m >= 1)
            inputs.dates = priceRows_ ? priceDates(priceRows_->firstRows(), m, 0)
                                      : priceDates(s.priceTable, m, 1);
        for (const QuantLib::ExchangeRate& rate : s.exchangeRates)
            inputs.exchangeRates.push_back(
                {rate.source().empty() ? std::string() : rate.source().code(),
                 rate.target().empty() ? std::string() : rate.target().code(), rate.rate()});
        return inputs;
    }

    Reading SectionReader::take(const std::string& path) {
        Sections& s = sections_;
        Reading reading;
        reading.path = shown(path);
        reading.inputs = takeInputs();
        reading.parameters = std::move(s.parameters);
        if (!s.portfolioTable.empty() && !s.portfolioTable.front().empty())
            reading.portfolioName = s.portfolioTable.front().front();
        reading.positionCount = s.positionCount;
        reading.dayCount = s.dayCount;
        reading.exchangeRateCount = s.exchangeRateCount;
        reading.exchangeRates = std::move(s.exchangeRates);
        reading.badPrices = std::move(s.badPrices);
        reading.badNumbers = std::move(s.badNumbers);
        reading.streamed = s.streamed;
        if (options_.keepTables) {
            reading.portfolioTable = std::move(s.portfolioTable);
            reading.priceTable = std::move(s.priceTable);
            reading.exchangeRateTable = std::move(s.exchangeRateTable);
        }
        return reading;
    }

    Reading readDocument(const std::string& path, const ReadOptions& options) {
        SectionReader reader(options);
        reader.readSections(path);
        return reader.take(path);
    }

}
