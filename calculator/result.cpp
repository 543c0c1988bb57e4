// The result document, and why a figure of it is not finite.

#include <calculator/numbertext.hpp>
#include <calculator/results.hpp>

#include <ql/errors.hpp>

#include <cmath>

namespace quorvex {

    namespace {

#ifdef _WIN32
        // Written out as bytes of the text, so a sink that puts the pieces into a file on Windows
        // needs binary mode: text mode would expand the "\n" in "\r\n" once more.
        constexpr const char* lineEnd = "\r\n";
#else
        constexpr const char* lineEnd = "\n";
#endif

        // Takes the magnitude itself, so callers pass signed figures as they are: an undiversified
        // figure of -20 is printed without its minus.
        void element(std::string& out, const char* tag, double value) {
            out += '<';
            out += tag;
            out += '>';
            out += describe(std::abs(value));
            out += "</";
            out += tag;
            out += '>';
            out += lineEnd;
        }

        // Unlike element() this keeps the sign, so a caller that wants the magnitude applies
        // std::abs first. The leading blank separates the attribute from whatever precedes it in
        // the tag.
        void attribute(std::string& out, const char* name, double value) {
            out += ' ';
            out += name;
            out += " =\"";
            out += describe(value);
            out += '"';
        }

    }

    // Works on the magnitude and puts the sign back at the end, which makes halves go away from
    // zero on both sides. For -0.125 at 2 decimals: the sign is -1, the scaled value 12.5, its
    // fraction 0.5, so it goes up to 13 and comes back as -0.13.
    double roundHalfAway(double value, unsigned int precision, std::size_t& refused) {
        // Zero has to leave here because the sign below would be 0/0, a NaN. Only an exact zero
        // counts as refused: 0.001 scales to 0.1, is floored to 0 and leaves the counter alone.
        if (value == 0.0) {
            ++refused;
            return 0.0;
        }
        // the powers of ten of the usual two decimals, taken once: the same doubles
        static const double hundred = std::pow(10.0, 2.0), hundredth = std::pow(10.0, -2.0);
        const bool cents = precision == 2;
        // Gives 1 or -1 for finite values. For an infinite value it is NaN, which carries through
        // to the result, so such a figure still fails the std::isfinite tests later on.
        const double sign = std::abs(value) / value;
        double scaled = std::abs(
            value * (cents ? hundred : std::pow(10.0, static_cast<double>(precision))));
        const double fraction = scaled - std::trunc(scaled);
        scaled = fraction >= 0.5 ? std::ceil(scaled) : std::floor(scaled);
        // Scales back by multiplying with the negative power; dividing by the positive one could
        // change the last bit of the result.
        return (cents ? hundredth : std::pow(10.0, -static_cast<double>(precision))) * scaled *
               sign;
    }

    namespace {

        // Scales the fractions by V for amounts and by 100 for percents. The magnitude is taken
        // after rounding, which changes nothing because the rounding is symmetric about zero.
        // Every R() call may add to the caller's counter of refused zeros.
        ResultSummary summaryOf(const Moments& moments, const Measures& measures,
                                std::size_t& refused) {
            const double V = moments.portfolioValue, mean = moments.portfolioMeanReturn;
            // With a mean of 0.01 and an undiversified volatility of 0.03 this is about -0.02; for
            // V = 1000 the undiversified amount is then -20 and the benefit about 2 percent.
            const double undiversified = mean - moments.undiversifiedVolatility;
            const auto R = [&refused](double value) { return roundHalfAway(value, 2, refused); };
            ResultSummary s;
            s.portfolioValue = R(V);
            s.varPercent = std::abs(R(measures.portfolioVaR * 100.0));
            s.var = std::abs(R(measures.portfolioVaR * V));
            s.expectedLoss = std::abs(R(mean * V));
            s.expectedLossPercent = std::abs(R(mean * 100.0));
            s.undiversifiedVaR = R(undiversified * V);
            // Bypasses R(), so it stays unrounded and a zero here is not counted as refused.
            s.diversificationBenefit = std::abs(undiversified) * 100.0;
            s.expectedShortfall = std::abs(R(measures.expectedShortfall * V));
            s.expectedShortfallPercent = std::abs(R(measures.expectedShortfall * 100.0));
            return s;
        }

        // Keeps the signs, which rowText() drops later for all but the current value. Index i must
        // be valid in the weights and in the three measure vectors; results() checks that before
        // the first call.
        ResultRow rowOf(const std::string& name, std::size_t i, const Moments& moments,
                        const Measures& measures, std::size_t& refused) {
            const double V = moments.portfolioValue;
            const auto R = [&refused](double value) { return roundHalfAway(value, 2, refused); };
            ResultRow row;
            row.productName = name;
            row.currentValue = R(moments.weights[i] * V);
            row.marginalVaR = R(measures.marginalVaR[i] * V);
            row.marginalVaRPercent = R(measures.marginalVaR[i] * 100.0);
            row.componentVaR = R(measures.componentVaR[i] * V);
            row.componentVaRPercent = R(measures.componentVaR[i] * 100.0);
            row.incrementalVaR = R(measures.incrementalVaR[i] * V);
            row.incrementalVaRPercent = R(measures.incrementalVaR[i] * 100.0);
            return row;
        }

    }

    // Takes the estimates and measures by value so that compute() can move them in and the result
    // can own them without a copy.
    Results results(const Inputs& inputs, Moments moments, Measures measures) {
        const std::size_t n = moments.weights.size();
        // The vectors are indexed unchecked below, and the number of weights sets the number of
        // rows. Longer vectors are accepted and their surplus entries ignored.
        QL_REQUIRE(inputs.names.size() >= n && measures.marginalVaR.size() >= n &&
                       measures.componentVaR.size() >= n && measures.incrementalVaR.size() >= n,
                   "results need the measures of all " << n << " positions");
        Results out;
        out.currency = inputs.currency;
        // The same counter runs through the summary and every row, so it can reach 8 for the
        // summary plus 7 per position.
        out.summary = summaryOf(moments, measures, out.unroundedZeros);
        out.rows.reserve(n);
        for (std::size_t i = 0; i < n; ++i)
            out.rows.push_back(rowOf(inputs.names[i], i, moments, measures, out.unroundedZeros));
        // The moves come last because the summary and the rows above still read both objects.
        out.moments = std::move(moments);
        out.measures = std::move(measures);
        return out;
    }

    // The moments must exist before measure() reads them, and they are moved away only after it
    // has returned.
    Results compute(const Inputs& inputs) {
        Moments moments = estimate(inputs);
        Measures measures = measure(inputs, moments);
        return results(inputs, std::move(moments), std::move(measures));
    }

    // Searches in the order the document prints its figures, summary before rows, so the name
    // returned is the first bad one a reader would meet. The names repeat the tags and attributes
    // written by summaryText() and rowText(); a figure added there needs an entry here to be
    // checked.
    std::optional<std::string> Results::firstNonFinite() const {
        const std::pair<const char*, double> figures[] = {
            {"PortfolioValue", summary.portfolioValue},
            {"VaR", summary.var},
            {"VaRPercent", summary.varPercent},
            {"ExpectedLoss", summary.expectedLoss},
            {"ExpectedLossPercent", summary.expectedLossPercent},
            {"UndiversifiedVaR", summary.undiversifiedVaR},
            {"DiversificationBenefit", summary.diversificationBenefit},
            {"ExpectedShortfall", summary.expectedShortfall},
            {"ExpectedShortfallPercent", summary.expectedShortfallPercent},
        };
        for (const auto& [name, value] : figures)
            if (!std::isfinite(value))
                return name;
        // A cell is reported with its position, such as "MarginalVaR of" and the product name,
        // since the column name alone would not tell the rows apart.
        for (const ResultRow& row : rows) {
            const std::pair<const char*, double> cells[] = {
                {"CurrentValue", row.currentValue},
                {"MarginalVaR", row.marginalVaR},
                {"MarginalVaRPercent", row.marginalVaRPercent},
                {"ComponentVaR", row.componentVaR},
                {"ComponentVaRPercent", row.componentVaRPercent},
                {"IncrementalVaR", row.incrementalVaR},
                {"IncrementalVaRPercent", row.incrementalVaRPercent},
            };
            for (const auto& [name, value] : cells)
                if (!std::isfinite(value))
                    return std::string(name) + " of " + row.productName;
        }
        return std::nullopt;
    }

    bool Results::finite() const {
        return !firstNonFinite();
    }

    namespace {

        void summaryText(std::string& out, const ResultSummary& s) {
            element(out, "PortfolioValue", s.portfolioValue);
            element(out, "VaR", s.var);
            element(out, "VaRPercent", s.varPercent);
            element(out, "ExpectedLoss", s.expectedLoss);
            element(out, "ExpectedLossPercent", s.expectedLossPercent);
            element(out, "UndiversifiedVaR", s.undiversifiedVaR);
            element(out, "DiversificationBenefit", s.diversificationBenefit);
            element(out, "ExpectedShortfall", s.expectedShortfall);
            element(out, "ExpectedShortfallPercent", s.expectedShortfallPercent);
        }

        void rowText(std::string& out, const ResultRow& row) {
            out += "<Row ProductName =\"";
            out += row.productName;
            out += '"';
            attribute(out, "CurrentValue", row.currentValue);
            attribute(out, "MarginalVaR", std::abs(row.marginalVaR));
            attribute(out, "MarginalVaRPercent", std::abs(row.marginalVaRPercent));
            attribute(out, "ComponentVaR", std::abs(row.componentVaR));
            attribute(out, "ComponentVaRPercent", std::abs(row.componentVaRPercent));
            attribute(out, "IncrementalVaR", std::abs(row.incrementalVaR));
            attribute(out, "IncrementalVaRPercent", std::abs(row.incrementalVaRPercent));
            out += "> </Row>";
            out += lineEnd;
        }

    }

    // Collects text in one buffer and hands it over whenever a finished row brings it to 65536
    // bytes or more, so a piece ends on a row boundary and can exceed that size by part of a row.
    // Figures are not checked for being finite here.
    void writeResultDocument(const TextSink& sink, const Results& results) {
        constexpr std::size_t piece = std::size_t(1) << 16;
        std::string out;
        // The extra 4096 bytes leave room for the row that crosses the threshold, so the buffer
        // seldom has to grow.
        out.reserve(piece + 4096);
        out += "<Head>";
        out += lineEnd;
        summaryText(out, results.summary);
        out += "<VaRAnalysis>";
        out += lineEnd;
        for (const ResultRow& row : results.rows) {
            rowText(out, row);
            if (out.size() >= piece) {
                // The view points into the buffer, which is cleared right after, so a sink must
                // use or copy the text before it returns.
                sink(out);
                out.clear();
            }
        }
        out += "</VaRAnalysis>";
        out += lineEnd;
        out += "</Head>";
        // Sends the remainder with the closing tags; with no rows this is the only call. No line
        // end follows the last tag.
        sink(out);
    }

    std::string resultDocument(const Results& results) {
        std::string text;
        // An estimate to save reallocations, not a limit: longer names or numbers just make the
        // string grow.
        text.reserve(512 + 256 * results.rows.size());
        writeResultDocument([&text](std::string_view piece) { text += piece; }, results);
        return text;
    }

}

// ---- why a figure is not finite, in the inputs' terms

namespace quorvex {

    namespace {

        std::string soNotFinite(const std::string& figure) {
            return ", so " + figure + " is not a finite number";
        }

        // The first position value or return that is not finite.
        std::optional<std::string> firstNonFiniteInput(const Inputs& inputs) {
            // Values are searched before returns, and messages count from 1, so index 0 reads as
            // position 1. The names must cover every position that has a value or returns.
            const ReturnMatrix& r = inputs.returns;
            for (std::size_t i = 0; i < inputs.values.size(); ++i)
                if (!std::isfinite(inputs.values[i]))
                    return "the value of position " + std::to_string(i + 1) + " \"" +
                           inputs.names[i] + "\" is " + describe(inputs.values[i]);
            for (std::size_t i = 0; i < r.positions(); ++i)
                for (std::size_t t = 0; t < r.observations(); ++t)
                    if (!std::isfinite(r(i, t)))
                        return "return " + std::to_string(t + 1) + " of position " +
                               std::to_string(i + 1) + " \"" + inputs.names[i] + "\" is " +
                               describe(r(i, t)) + " (a price that is not a positive number)";
            return std::nullopt;
        }

    }

    // Tries the causes in a fixed order and keeps the first that applies. The inputs are scanned
    // only once a bad figure is known, so a good run does not pay for a pass over all returns.
    std::optional<std::string> nonFiniteCause(const Inputs& inputs, const Results& results) {
        const std::optional<std::string> figure = results.firstNonFinite();
        if (!figure)
            return std::nullopt;
        std::optional<std::string> cause = firstNonFiniteInput(inputs);
        // Uses the unrounded sum: a V of 0.004 shows as 0 in the summary but is not taken for a
        // zero portfolio here.
        if (!cause && results.moments.portfolioValue == 0.0)
            cause = "the portfolio value is 0";
        // Negated so that NaN, which fails every comparison, is caught along with negative
        // periods.
        if (!cause && !(inputs.holdingPeriod >= 0.0))
            cause = "the holding period " + describe(inputs.holdingPeriod) +
                    " is not a number of at least 0";
        if (!cause)
            return *figure + " is not a finite number";
        // Reads, for example, "the portfolio value is 0, so VaR is not a finite number".
        return *cause + soNotFinite(*figure);
    }

    // compute() does not call this, so a caller that wants only finite figures in the document
    // calls it before writing.
    void requireFinite(const Inputs& inputs, const Results& results) {
        if (const std::optional<std::string> cause = nonFiniteCause(inputs, results))
            QL_FAIL(*cause);
    }

}
