// The input document equivalent to a CSV portfolio.

#include "csv.hpp"

#include <calculator/numbertext.hpp>

#include <string>
#include <utility>

namespace quorvex::cli {

    namespace {

        // the document's text on its way to a sink, a megabyte at a time
        class Output {
          public:
            // The sink is held by reference, not copied, so it must outlive this object. In
            // writeDocument both last for the one call.
            explicit Output(const std::function<void(const std::string&)>& sink) : sink_(sink) {}
            // Text gathers until the buffer reaches 1048576 bytes, then leaves as one piece. An
            // appended string is never split, so a piece can run past that mark by nearly the
            // length of the last string.
            void operator+=(const std::string& text) {
                buffer_ += text;
                if (buffer_.size() >= (1u << 20))
                    flush();
            }
            // Must be called once more after the last append: there is no destructor to send the
            // tail, so a document shorter than a megabyte would otherwise never reach the sink. An
            // empty buffer is not sent, so the sink gets no empty pieces.
            void flush() {
                if (!buffer_.empty())
                    sink_(buffer_);
                buffer_.clear();
            }

          private:
            const std::function<void(const std::string&)>& sink_;
            std::string buffer_;
        };

        // text for an attribute value or an element's content
        std::string escaped(const std::string& text) {
            std::string out;
            out.reserve(text.size());
            // One pass over the source text keeps the ampersands that replacements bring in from
            // being replaced again: R&D grows from 3 bytes to 7, once.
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
                    // A plain carriage return would reach the reader as a line feed even in an
                    // element's content, because XML parsers normalise line ends.
                    case '\r': out += "&#13;"; break;
                    // Bytes of multi-byte UTF-8 characters land here unchanged, since none of them
                    // equals an ASCII character.
                    default: out += c;
                }
            }
            return out;
        }

        void appendParameters(const CsvParameters& p, Output& out) {
            out += "  <GetVarParam>\n"
                   "    <VaRModel>Parametric</VaRModel>\n"
                   "    <VaRHoldingPeriod>" +
                   shortest(p.holdingPeriod) +
                   "</VaRHoldingPeriod>\n"
                   "    <VaRConfidenceLevel>" +
                   shortest(p.confidenceLevel) +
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

        void appendPositions(const CsvPortfolio& portfolio, Output& out) {
            // The newest date serves as trade date and value date of every position. The test for
            // no dates is needed because front() on an empty vector is undefined.
            const std::string date =
                portfolio.dates.empty() ? std::string() : portfolio.dates.front();
            out += "  <Portfolio>\n"
                   "    <PortfolioName>CSV portfolio</PortfolioName>\n"
                   "    <Positions>\n";
            for (const CsvPortfolio::Position& p : portfolio.positions)
                out += "      <Position Book=\"\" Trader=\"\" ProductName=\"" + escaped(p.product) +
                       "\" UnitPrice=\"" + shortest(p.price) + "\" Quantity=\"" +
                       shortest(p.quantity) +
                       "\" Currency=\"" + escaped(p.currency) + "\" TradeDate=\"" + date +
                       "\" ValueDate=\"" + date + "\" Delta=\"1\" Duration=\"0\" Comment=\"\"/>\n";
            out += "    </Positions>\n"
                   "  </Portfolio>\n";
        }

        // Writes one element for each position and date, grouped by position: 3 positions over 250
        // dates give 750. Nothing is bounds-checked, so portfolio.prices must hold a row for each
        // position, with a value for each date.
        void appendPrices(const CsvPortfolio& portfolio, Output& out) {
            out += "  <VarDataPeriod>\n"
                   "    <Days>" +
                   std::to_string(portfolio.dates.size()) +
                   "</Days>\n"
                   "    <Prices>\n";
            for (std::size_t i = 0; i < portfolio.positions.size(); ++i) {
                // Escaped once for each position, not again for each date.
                const std::string name = escaped(portfolio.positions[i].product);
                // Each price is its own append, which lets the output flush between rows and keeps
                // memory flat for long histories.
                for (std::size_t t = 0; t < portfolio.dates.size(); ++t)
                    out += "      <Price Position=\"" + name + "\" Date=\"" + portfolio.dates[t] +
                           "\" Close=\"" + shortest(portfolio.prices[i][t]) + "\"/>\n";
            }
            out += "    </Prices>\n"
                   "  </VarDataPeriod>\n";
        }

    }

    void writeDocument(const CsvPortfolio& portfolio,
                       const std::function<void(const std::string&)>& sink) {
        Output out(sink);
        out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<VaRDocument>\n";
        appendParameters(portfolio.parameters, out);
        appendPositions(portfolio, out);
        appendPrices(portfolio, out);
        out += "</VaRDocument>\n";
        out.flush();
    }

    std::string toDocument(const CsvPortfolio& portfolio) {
        std::string document;
        writeDocument(portfolio, [&document](const std::string& piece) { document += piece; });
        return document;
    }

    // Runs the text checks first, as they are cheap and can name a line, and measures the whole
    // document only when they pass. The first problem found is the one returned.
    std::optional<std::string> documentProblem(const CsvPortfolio& portfolio) {
        const auto text = [](const std::string& what,
                             const std::string& value) -> std::optional<std::string> {
            if (!xmlSafeText(value))
                return what + " is not UTF-8 text, or holds a control character, which a "
                              "document cannot carry";
            // The limit applies to the escaped length: 2500000 ampersands take 12500000 bytes and
            // are refused, though the raw text is well below 10000000.
            if (escaped(value).size() > maxTextBytes)
                return what + " takes " + std::to_string(escaped(value).size()) +
                       " bytes in a document, more than the " + std::to_string(maxTextBytes) +
                       " that its reader takes";
            return std::nullopt;
        };
        std::optional<std::string> problem =
            text("the reporting currency (--currency)", portfolio.parameters.currency);
        // The loop condition tests the problem too, so a later position cannot overwrite the first
        // message.
        for (std::size_t i = 0; !problem && i < portfolio.positions.size(); ++i) {
            const CsvPortfolio::Position& p = portfolio.positions[i];
            const std::string where =
                portfolio.positionsFile + ": line " + std::to_string(p.line) + ": ";
            problem = text(where + "the product name", p.product);
            if (!problem)
                problem = text(where + "the currency", p.currency);
        }
        if (problem)
            return problem;
        std::size_t size = 0;
        // Uses the real writer with a sink that only adds up lengths, so the measured size cannot
        // drift from what writeDocument produces.
        writeDocument(portfolio, [&size](const std::string& piece) { size += piece.size(); });
        if (size > maxDocumentBytes)
            return "the document would take " + std::to_string(size) + " bytes, more than the " +
                   std::to_string(maxDocumentBytes) + " that its reader loads";
        return std::nullopt;
    }

}
