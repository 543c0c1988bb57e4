// The input document equivalent to a CSV portfolio.

#include "csv.hpp"

#include <charconv>
#include <string>

namespace quorvex::cli {

    namespace {

        // the shortest text that reads back as the same double
        std::string number(double value) {
            char text[32];
            const auto result = std::to_chars(text, text + sizeof text, value);
            return std::string(text, result.ptr);
        }

        // text for an attribute value or an element's content
        std::string escaped(const std::string& text) {
            std::string out;
            out.reserve(text.size());
            for (const char c : text) {
                switch (c) {
                    case '&': out += "&amp;"; break;
                    case '<': out += "&lt;"; break;
                    case '>': out += "&gt;"; break;
                    case '"': out += "&quot;"; break;
                    case '\'': out += "&apos;"; break;
                    // kept as they are: a parser turns them into spaces when written plainly
                    case '\t': out += "&#9;"; break;
                    case '\n': out += "&#10;"; break;
                    case '\r': out += "&#13;"; break;
                    default: out += c;
                }
            }
            return out;
        }

        void appendParameters(const CsvParameters& p, std::string& out) {
            out += "  <GetVarParam>\n"
                   "    <VaRModel>Parametric</VaRModel>\n"
                   "    <VaRHoldingPeriod>" +
                   number(p.holdingPeriod) +
                   "</VaRHoldingPeriod>\n"
                   "    <VaRConfidenceLevel>" +
                   number(p.confidenceLevel) +
                   "</VaRConfidenceLevel>\n"
                   "    <ReportingCurrency>" +
                   escaped(p.currency) +
                   "</ReportingCurrency>\n"
                   "    <VaRSimulation>1000</VaRSimulation>\n"
                   "  </GetVarParam>\n"
                   // no exchange rates: amounts are never converted
                   "  <VarExchangeRate>\n"
                   "    <Rates/>\n"
                   "  </VarExchangeRate>\n";
        }

        void appendPositions(const CsvPortfolio& portfolio, std::string& out) {
            const std::string date =
                portfolio.dates.empty() ? std::string() : portfolio.dates.front();
            out += "  <Portfolio>\n"
                   "    <PortfolioName>CSV portfolio</PortfolioName>\n"
                   "    <Positions>\n";
            for (const CsvPortfolio::Position& p : portfolio.positions)
                out += "      <Position Book=\"\" Trader=\"\" ProductName=\"" + escaped(p.product) +
                       "\" UnitPrice=\"" + number(p.price) + "\" Quantity=\"" + number(p.quantity) +
                       "\" Currency=\"" + escaped(p.currency) + "\" TradeDate=\"" + date +
                       "\" ValueDate=\"" + date + "\" Delta=\"1\" Duration=\"0\" Comment=\"\"/>\n";
            out += "    </Positions>\n"
                   "  </Portfolio>\n";
        }

        void appendPrices(const CsvPortfolio& portfolio, std::string& out) {
            out += "  <VarDataPeriod>\n"
                   "    <Days>" +
                   std::to_string(portfolio.dates.size()) +
                   "</Days>\n"
                   "    <Prices>\n";
            for (std::size_t i = 0; i < portfolio.positions.size(); ++i) {
                const std::string name = escaped(portfolio.positions[i].product);
                for (std::size_t t = 0; t < portfolio.dates.size(); ++t)
                    out += "      <Price Position=\"" + name + "\" Date=\"" + portfolio.dates[t] +
                           "\" Close=\"" + number(portfolio.prices[i][t]) + "\"/>\n";
            }
            out += "    </Prices>\n"
                   "  </VarDataPeriod>\n";
        }

    }

    std::string toDocument(const CsvPortfolio& portfolio) {
        std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<VaRDocument>\n";
        appendParameters(portfolio.parameters, out);
        appendPositions(portfolio, out);
        appendPrices(portfolio, out);
        out += "</VaRDocument>\n";
        return out;
    }

}
