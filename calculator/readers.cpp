// The section walk over the input document, its trace, and the four
// readers built on it.

#include <calculator/VaR.hpp>
#include <calculator/xmldom.hpp>

#include <ql/errors.hpp>

#include <cmath>
#include <cstring>
#include <sstream>

namespace quorvex {

    namespace {

        constexpr std::size_t traceChunk = 1 << 16;

        // Collects trace lines and hands them to the console in chunks.
        class Trace {
          public:
            explicit Trace(std::function<void(std::string_view)> out) : out_(std::move(out)) {}
            ~Trace() { flush(); }
            Trace(const Trace&) = delete;
            Trace& operator=(const Trace&) = delete;

            Trace& operator<<(std::string_view text) {
                buffer_ += text;
                if (buffer_.size() >= traceChunk)
                    flush();
                return *this;
            }
            Trace& operator<<(std::size_t count) { return *this << std::string_view(std::to_string(count)); }
            //! wide text, printed as UTF-8
            Trace& operator<<(const std::wstring& text) {
                std::string narrow;
                CVaR::toNarrow(text.c_str(), narrow, CP_UTF8_PAGE);
                if (!narrow.empty())
                    narrow.pop_back();
                return *this << std::string_view(narrow);
            }
            void flush() {
                if (!buffer_.empty())
                    out_(buffer_);
                buffer_.clear();
            }

          private:
            std::function<void(std::string_view)> out_;
            std::string buffer_;
        };

        std::string narrowText(const std::wstring& text) {
            std::string narrow;
            CVaR::toNarrow(text.c_str(), narrow, CP_UTF8_PAGE);
            return narrow;
        }

        // Prints the three lines that describe one visited node.
        void traceNode(Trace& trace, const xml::Node& node, const std::wstring& text) {
            trace << "\nAttribute type: " << node.typeString() << "\n"
                  << "Attribute name: " << node.name() << "\n"
                  << "Attribute value: " << text << "\n";
        }

        std::string describe(double value) {
            std::ostringstream out;
            out.imbue(std::locale::classic());
            out << value;
            return out.str();
        }

        // Counts read from a document must be whole numbers of rows.
        std::size_t rowCount(double count, const std::string& path, const char* section,
                             const char* what) {
            QL_REQUIRE(std::isfinite(count) && count >= 0.0 && std::floor(count) == count,
                       path << ": section \"" << section << "\": " << what << " "
                            << describe(count) << " is not a whole number of at least 0");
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

    void CVaR::loadSectionTable(const std::string& path, const wchar_t* tag, TextTable& table,
                                const HeaderHook& onHeader, const RowCountHook& onRowCount) {
        xml::ThreadScope scope;
        if (!scope.ok())
            return;
        xml::Document document;
        const xml::LoadResult loaded = document.load(path);
        if (!loaded) {
            lastLoadError_ = loaded.message();
            return;
        }

        Trace trace([this](std::string_view text) { print(text); });
        const std::vector<xml::Node> sections = document.elementsByTagName(tag);
        trace << "Number of nodes: " << sections.size() << "\n";
        trace << "\nRoot: " << document.documentElement().name() << "\n";

        std::size_t k = 0;
        for (const xml::Node& section : sections) {
            if (section.isNull() || section.typeString() != L"element")
                continue;
            ++k;
            const std::vector<xml::Node> headers = section.children();
            trace << "\n\n" << k << "\n"
                  << "Type: " << section.typeString() << "\n"
                  << "Node: " << section.name() << "\n"
                  << "Text: " << section.text() << "\n"
                  << "Parent: " << section.parent().name() << "\n"
                  << "Child nodes: " << headers.size() << "\n";

            if (table.empty())
                table.resize(1);
            for (const xml::Node& header : headers) {
                const std::wstring text = header.text();
                traceNode(trace, header, text);
                table[0].push_back(narrowText(text));
                if (onHeader)
                    onHeader();
            }

            if (headers.empty()) {
                // no row list: a header row without cells and no data rows
                if (onRowCount)
                    onRowCount(0);
                return;
            }

            const std::vector<xml::Node> rows = headers.back().children();
            trace << "Child nodes: " << rows.size() << "\n";
            if (onRowCount)
                onRowCount(rows.size());
            if (table.size() < rows.size() + 1)
                table.resize(rows.size() + 1);

            for (std::size_t l = 0; l < rows.size(); ++l) {
                const xml::Node& row = rows[l];
                traceNode(trace, row, row.text());
                if (!row.hasAttributeMap())
                    return;
                for (const xml::Node& attribute : row.attributes()) {
                    const std::wstring value = attribute.text();
                    traceNode(trace, attribute, value);
                    table[l + 1].push_back(narrowText(value));
                }
            }
        }
    }

    void CVaR::readParameters(const std::string& path) {
        xml::ThreadScope scope;
        if (!scope.ok())
            return;
        xml::Document document;
        const xml::LoadResult loaded = document.load(path);
        if (!loaded) {
            lastLoadError_ = loaded.message();
            return;
        }

        Trace trace([this](std::string_view text) { print(text); });
        const std::vector<xml::Node> sections = document.elementsByTagName(L"GetVarParam");
        trace << "Number of nodes: " << sections.size() << "\n";
        trace << "\nRoot: " << document.documentElement().name() << "\n";

        std::size_t k = 0;
        for (const xml::Node& section : sections) {
            if (section.isNull() || section.typeString() != L"element")
                continue;
            ++k;
            const std::vector<xml::Node> headers = section.children();
            trace << "\n\n" << k << "\n"
                  << "Type: " << section.typeString() << "\n"
                  << "Node: " << section.name() << "\n"
                  << "Text: " << section.text() << "\n"
                  << "Parent: " << section.parent().name() << "\n"
                  << "Child nodes: " << headers.size() << "\n";

            for (const xml::Node& header : headers) {
                const std::wstring text = header.text();
                traceNode(trace, header, text);

                std::string name;
                toNarrow(header.name().c_str(), name, CP_UTF8_PAGE);
                std::string value;
                toNarrow(text.c_str(), value, CP_UTF8_PAGE);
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
        }
    }

    void CVaR::loadPortfolioTable(const std::string& path) {
        loadSectionTable(path, L"Portfolio", portfolioTable, HeaderHook(),
                         [this](std::size_t n) { positionCount = static_cast<double>(n); });
    }

    void CVaR::loadPriceTable(const std::string& path) {
        loadSectionTable(
            path, L"VarDataPeriod", priceTable,
            [this] { dayCount = toDouble(priceTable[0][0]); }, RowCountHook());
    }

    void CVaR::loadExchangeRateTable(const std::string& path) {
        loadSectionTable(path, L"VarExchangeRate", exchangeRateTable, HeaderHook(),
                         [this](std::size_t n) { exchangeRateCount = static_cast<double>(n); });
    }

    void CVaR::readPortfolio(const std::string& path) {
        loadPortfolioTable(path);
        const std::size_t n = rowCount(positionCount, path, "Portfolio", "position count");
        portfolio.assign(n, PortfolioRecord());
        for (std::size_t r = 0; r < n; ++r) {
            const auto& cells = dataRow(portfolioTable, r + 1, 11, path, "Portfolio");
            PortfolioRecord& position = portfolio[r];
            position.portfolioText = portfolioTable[0].empty() ? std::string() : portfolioTable[0][0];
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
    }

    void CVaR::readPriceSeries(const std::string& path) {
        loadPriceTable(path);
        const std::size_t n = rowCount(positionCount, path, "VarDataPeriod", "position count");
        const std::size_t days = rowCount(dayCount, path, "VarDataPeriod", "day count");
        const std::size_t available = priceTable.empty() ? 0 : priceTable.size() - 1;
        QL_REQUIRE(static_cast<double>(n) * static_cast<double>(days) <=
                       static_cast<double>(available),
                   path << ": section \"VarDataPeriod\": " << n << " positions of " << days
                        << " prices need " << describe(static_cast<double>(n) * static_cast<double>(days))
                        << " data rows, the section has " << available);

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

        // log returns, in place: cell t still holds a price when t - 1 is done
        for (std::size_t p = 0; p < n; ++p) {
            std::vector<double>& row = priceSeries[p];
            for (std::size_t t = 0; t + 1 < days; ++t)
                row[t] = std::log(row[t]) - std::log(row[t + 1]);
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

}
