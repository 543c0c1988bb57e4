// The HTML report: one page, no scripts, nothing fetched; the charts are
// inline SVG drawn from the figures of the run.

#include "figures.hpp"

#include <ql/math/matrix.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

namespace quorvex::cli {

    namespace {

        // The chart colours. The report test looks for them in a
        // screenshot, so each is used for one thing only.
        constexpr const char* componentColour = "#1f5fa8";
        constexpr const char* incrementalColour = "#e07b00";
        constexpr const char* tailColour = "#f2b8b0";
        constexpr const char* varColour = "#b0182a";

        // Makes text fit for both element content and quoted attributes. Each character is looked
        // at once, so the ampersands it writes are not escaped again, but calling it twice on the
        // same text would turn "&amp;" into "&amp;amp;". Null characters are dropped, and other
        // bytes, including those of UTF-8 sequences, pass unchanged.
        std::string escape(const std::string& text) {
            std::string out;
            out.reserve(text.size());
            for (const char c : text) {
                switch (c) {
                    case '&': out += "&amp;"; break;
                    case '<': out += "&lt;"; break;
                    case '>': out += "&gt;"; break;
                    case '"': out += "&quot;"; break;
                    case '\'': out += "&#39;"; break;
                    case '\0': break;
                    default: out += c;
                }
            }
            return out;
        }

        // The pattern must take exactly one double, and a literal percent sign in it is written as
        // two. NaN and infinities become "n/a", so no "nan" or "inf" reaches the page.
        std::string format(const char* pattern, double value) {
            if (!std::isfinite(value))
                return "n/a";
            char buffer[64];
            std::snprintf(buffer, sizeof buffer, pattern, value);
            return buffer;
        }

        std::string amount(double value) {
            return format("%.2f", value);
        }
        // Takes a value already in percent and does not scale it: 2.5 gives "2.50 %".
        std::string percent(double value) {
            return format("%.2f %%", value);
        }
        // coordinates: short, and never a locale's decimal comma
        std::string at(double value) {
            // A non-finite value becomes 0.0 here because the "n/a" of format would not be a valid
            // SVG coordinate.
            return format("%.1f", std::isfinite(value) ? value : 0.0);
        }

        // Wraps the text as it stands, so a caller must escape anything taken from a document
        // first. Numeric cells get the class that the style sheet aligns to the right.
        std::string cell(const std::string& text, bool number = true) {
            return number ? "<td class=\"n\">" + text + "</td>" : "<td>" + text + "</td>";
        }

        //! Ticks at 1, 2 or 5 times a power of ten that cover [low, high].
        std::vector<double> ticks(double low, double high) {
            // Aims at about five intervals and rounds the step up to a round number. For [-26,
            // 106] the raw step is 26.4 and the power is 10, so 10 and 20 are too small, 50 is
            // taken, and the ticks are 0, 50 and 100. An empty, reversed or non-finite range gives
            // no ticks.
            std::vector<double> out;
            const double span = high - low;
            if (!(span > 0.0) || !std::isfinite(span))
                return out;
            const double raw = span / 5.0;
            const double power = std::pow(10.0, std::floor(std::log10(raw)));
            double step = power;
            // The raw step lies between one and ten times the power, so the last factor, 10,
            // catches whatever exceeds five times it.
            for (const double m : {1.0, 2.0, 5.0, 10.0})
                if (m * power >= raw) {
                    step = m * power;
                    break;
                }
            // Starts at the first multiple of the step that is not below low. The small tolerance
            // keeps a last tick that accumulated rounding has pushed just past high. A value next
            // to zero is replaced by a plain 0.0, since a leftover such as 1e-17 or a negative
            // zero would be printed as it is.
            for (double t = std::ceil(low / step) * step; t <= high + step * 1e-9; t += step)
                out.push_back(std::abs(t) < step * 1e-9 ? 0.0 : t);
            return out;
        }

        // One position of the bar chart, with signed amounts that may be non-finite. The label is
        // raw text, which barChart escapes.
        struct Bar {
            std::string label;
            double component;
            double incremental;
        };

        // Draws two horizontal bars per position around a common zero line. The width is fixed and
        // the height grows by 44 for each position, so three positions give 40 + 132 + 40 = 212.
        std::string barChart(const std::vector<Bar>& bars, const std::string& currency) {
            const double width = 760, left = 170, right = 30, top = 40, group = 44, bottom = 40;
            const double height = top + group * static_cast<double>(bars.size()) + bottom;
            // Both ends start at zero, so the range includes the zero line even when the values
            // all have one sign. Non-finite values are left out, as they would spoil the scale for
            // the others.
            double low = 0.0, high = 0.0;
            for (const Bar& b : bars)
                for (const double v : {b.component, b.incremental})
                    if (std::isfinite(v)) {
                        low = std::min(low, v);
                        high = std::max(high, v);
                    }
            // The ends are equal only when there is nothing but zeros or non-finite values.
            // Raising the upper end keeps the scale below from dividing by zero.
            if (low == high)
                high = 1.0;
            // Adds five percent of room only on a side that has bars, so with values of one sign
            // the zero line stays at the edge of the plot. Values of -20 and 100 give a pad of 6
            // and a range from -26 to 106.
            const double pad = (high - low) * 0.05;
            low = low < 0.0 ? low - pad : low;
            high = high > 0.0 ? high + pad : high;
            // Maps an amount to a horizontal position between 170 and 730. In the range from -26
            // to 106, zero lands at about 280.3 and 100 at about 704.5.
            const auto x = [&](double v) {
                return left + (v - low) / (high - low) * (width - left - right);
            };

            std::string svg =
                "<svg class=\"chart\" id=\"bars\" "
                "viewBox=\"0 0 " +
                at(width) + " " + at(height) + "\" width=\"" + at(width) + "\" height=\"" +
                at(height) +
                "\" role=\"img\" aria-label=\"Component and incremental VaR by position\">";
            // The legend sits in the top margin at fixed offsets, so a longer legend text would
            // need the second entry moved.
            svg += "<rect x=\"" + at(left) + "\" y=\"8\" width=\"14\" height=\"14\" fill=\"" +
                   componentColour + "\"/><text x=\"" + at(left + 20) +
                   "\" y=\"20\">component VaR</text>";
            svg += "<rect x=\"" + at(left + 160) + "\" y=\"8\" width=\"14\" height=\"14\" fill=\"" +
                   incrementalColour + "\"/><text x=\"" + at(left + 180) +
                   "\" y=\"20\">incremental VaR</text>";

            const double axisBottom = top + group * static_cast<double>(bars.size());
            // SVG paints in document order, so the grid is written before the bars in order to lie
            // beneath them.
            for (const double t : ticks(low, high)) {
                svg += "<line class=\"grid\" x1=\"" + at(x(t)) + "\" x2=\"" + at(x(t)) +
                       "\" y1=\"" + at(top) + "\" y2=\"" + at(axisBottom) + "\"/>";
                svg += "<text class=\"tick\" x=\"" + at(x(t)) + "\" y=\"" + at(axisBottom + 16) +
                       "\" text-anchor=\"middle\">" + format("%g", t) + "</text>";
            }
            svg += "<text class=\"tick\" x=\"" + at(width - right) + "\" y=\"" +
                   at(axisBottom + 32) + "\" text-anchor=\"end\">" + escape(currency) + "</text>";

            // Each position has a band 44 high. Its bars, 14 high each, start 6 and 22 below the
            // top of the band, which leaves 8 free before the next one.
            for (std::size_t i = 0; i < bars.size(); ++i) {
                const double y = top + group * static_cast<double>(i);
                svg += "<text x=\"" + at(left - 8) + "\" y=\"" + at(y + group / 2 + 4) +
                       "\" text-anchor=\"end\">" + escape(bars[i].label) + "</text>";
                // The two arrays run in parallel, and their order must match the legend: component
                // first, incremental second.
                const double values[] = {bars[i].component, bars[i].incremental};
                const char* colours[] = {componentColour, incrementalColour};
                for (int k = 0; k < 2; ++k) {
                    const double v = values[k];
                    const double barY = y + 6 + 16 * k;
                    // A figure that could not be computed keeps its slot and shows "n/a" beside
                    // the zero line, so it cannot be mistaken for a bar of zero length.
                    if (!std::isfinite(v)) {
                        svg += "<text class=\"tick\" x=\"" + at(x(0.0) + 4) + "\" y=\"" +
                               at(barY + 12) + "\">n/a</text>";
                        continue;
                    }
                    // A rectangle in SVG may not have a negative width, so the ends are sorted and
                    // a negative value grows leftwards from the zero line.
                    const double x0 = std::min(x(0.0), x(v)), x1 = std::max(x(0.0), x(v));
                    // The title element gives the bar a tooltip with the signed amount to two
                    // decimals, which the axis alone does not show.
                    svg += "<rect x=\"" + at(x0) + "\" y=\"" + at(barY) + "\" width=\"" +
                           at(x1 - x0) + "\" height=\"14\" fill=\"" + colours[k] + "\"><title>" +
                           amount(v) + "</title></rect>";
                }
            }
            // Drawn after the bars so that the zero line stays visible on top of them.
            svg += "<line class=\"axis\" x1=\"" + at(x(0.0)) + "\" x2=\"" + at(x(0.0)) +
                   "\" y1=\"" + at(top) + "\" y2=\"" + at(axisBottom) + "\"/>";
            svg += "</svg>";
            return svg;
        }

        //! standard deviation of the portfolio's return over the holding period, as a fraction
        double holdingPeriodDeviation(CVaR& calculator) {
            // Any standard exception from the estimate becomes NaN, which distributionChart
            // answers with a note, so a covariance that cannot be estimated costs the report one
            // chart and not the whole page.
            try {
                const QuantLib::Matrix S = calculator.estimateCovariance();
                const std::vector<double>& w = calculator.weights;
                // The weights and the matrix must cover the same positions, because the loops
                // below index the matrix by the positions of the weights.
                if (S.rows() != w.size() || S.columns() != w.size())
                    return std::numeric_limits<double>::quiet_NaN();
                // Sums weight times weight times covariance over all pairs. Two weights of 0.5
                // with variances of 0.0004 and no covariance give 0.0002.
                double variance = 0.0;
                for (std::size_t i = 0; i < w.size(); ++i)
                    for (std::size_t j = 0; j < w.size(); ++j)
                        variance += w[i] * w[j] * S[i][j];
                // Scales by the square root of time: the variance of 0.0002 is a deviation of
                // about 0.0141 for one interval and about 0.0447 for ten. A variance that rounding
                // has pushed below zero gives NaN here, and so the note in place of the chart.
                return std::sqrt(calculator.parameters.holdingPeriod) * std::sqrt(variance);
            } catch (const std::exception&) {
                return std::numeric_limits<double>::quiet_NaN();
            }
        }

        // Draws a normal density centred at zero, shades its left tail up to the VaR and marks the
        // VaR with a line. Both sigma and var are fractions of the portfolio value, while
        // varAmount is ready text that is only shown in the label.
        std::string distributionChart(double sigma, double var, double confidenceLevel,
                                      const std::string& varAmount) {
            // The negated comparison also catches the NaN that holdingPeriodDeviation returns on
            // failure. A zero deviation has to stop here as well, since the density divides by it.
            if (!(sigma > 0.0) || !std::isfinite(sigma) || !std::isfinite(var))
                return "<p class=\"note\">No distribution to draw: the portfolio's return has no "
                       "finite, positive variance.</p>";

            const double width = 760, left = 50, right = 30, top = 30, plot = 260, bottom = 44;
            const double height = top + plot + bottom;
            // in percent of the portfolio value
            const double s = sigma * 100.0, loss = -var * 100.0;
            // Shows at least four deviations to each side and widens the axis when the VaR lies
            // further out. With s = 2 a loss of -3.29 keeps the range from -8 to 8, while a loss
            // of -9 stretches it to -10 and 10.
            const double low = std::min(-4.0 * s, loss - 0.5 * s);
            const double high = std::max(4.0 * s, -loss + 0.5 * s);
            const double pi = 3.14159265358979323846;
            // The height of the density at zero, which scales both the curve and the vertical
            // axis.
            const double peak = 1.0 / (s * std::sqrt(2.0 * pi));
            const auto density = [&](double r) {
                return peak * std::exp(-0.5 * (r / s) * (r / s));
            };
            const auto x = [&](double r) {
                return left + (r - low) / (high - low) * (width - left - right);
            };
            // SVG counts downwards, so the height is subtracted from the baseline at 290. The
            // factor 1.08 leaves some room above the curve, whose top ends at about 49 and not at
            // the upper edge of 30.
            const auto y = [&](double d) { return top + plot - d / (peak * 1.08) * plot; };

            std::string curve, tail;
            const int points = 240;
            // The tail is a closed area that begins on the baseline at the left edge and follows
            // the same samples as the curve.
            tail = "M" + at(x(low)) + "," + at(y(0.0));
            for (int k = 0; k <= points; ++k) {
                // Computes each sample from its index and not by adding steps, so the last one
                // falls on high without accumulated rounding.
                const double r = low + (high - low) * k / points;
                curve += (k == 0 ? "M" : "L") + at(x(r)) + "," + at(y(density(r)));
                if (r <= loss)
                    tail += "L" + at(x(r)) + "," + at(y(density(r)));
            }
            // Adds the exact VaR point, because it rarely coincides with a sample: in the range
            // from -8 to 8 the last sample before -3.29 is about -3.33. The path then drops to the
            // baseline, and Z closes it.
            tail += "L" + at(x(loss)) + "," + at(y(density(loss))) + "L" + at(x(loss)) + "," +
                    at(y(0.0)) + "Z";

            std::string svg = "<svg class=\"chart\" id=\"distribution\" "
                              "viewBox=\"0 0 " +
                              at(width) + " " + at(height) + "\" width=\"" + at(width) +
                              "\" height=\"" + at(height) +
                              "\" role=\"img\" aria-label=\"Return distribution with the VaR\">";
            // Painted first, so that the outline of the curve stays visible over the shading.
            svg += "<path d=\"" + tail + "\" fill=\"" + tailColour + "\"/>";
            svg += "<path class=\"curve\" d=\"" + curve + "\"/>";
            // These ticks are short marks below the baseline and not full grid lines, which keeps
            // the area under the curve clear.
            for (const double t : ticks(low, high)) {
                svg += "<line class=\"grid\" x1=\"" + at(x(t)) + "\" x2=\"" + at(x(t)) +
                       "\" y1=\"" + at(top + plot) + "\" y2=\"" + at(top + plot + 5) + "\"/>";
                svg += "<text class=\"tick\" x=\"" + at(x(t)) + "\" y=\"" + at(top + plot + 20) +
                       "\" text-anchor=\"middle\">" + format("%g", t) + "</text>";
            }
            svg += "<line class=\"axis\" x1=\"" + at(left) + "\" x2=\"" + at(width - right) +
                   "\" y1=\"" + at(top + plot) + "\" y2=\"" + at(top + plot) + "\"/>";
            svg += "<text class=\"tick\" x=\"" + at(width - right) + "\" y=\"" +
                   at(top + plot + 38) +
                   "\" text-anchor=\"end\">return over the holding period, % of the portfolio "
                   "value</text>";
            svg += "<line x1=\"" + at(x(loss)) + "\" x2=\"" + at(x(loss)) + "\" y1=\"" + at(top) +
                   "\" y2=\"" + at(top + plot) + "\" stroke=\"" + varColour +
                   "\" stroke-width=\"3\"/>";
            // The label stands just right of the VaR line and gives the loss as a signed
            // percentage, followed by the amount in brackets.
            svg += "<text x=\"" + at(x(loss) + 6) + "\" y=\"" + at(top + 14) + "\" fill=\"" +
                   varColour + "\">VaR at " + format("%g", confidenceLevel) +
                   " %: " + format("%.2f %%", loss) + " (" + escape(varAmount) + ")</text>";
            svg += "</svg>";
            return svg;
        }

        // The class names here are those written by the tables, charts and notes in this code, so
        // renaming one means changing both places. The curve depends on its rule for fill:none;
        // without it the browser would fill the path in black.
        const char* const style =
            "body{font-family:sans-serif;margin:24px;color:#222;max-width:820px}"
            "h1{font-size:1.5em}h2{font-size:1.15em;margin-top:1.6em}"
            "table{border-collapse:collapse;margin:8px 0}"
            "th,td{border-bottom:1px solid #ddd;padding:4px 10px;text-align:left}"
            "td.n{text-align:right;font-variant-numeric:tabular-nums}"
            "dl{display:grid;grid-template-columns:max-content auto;gap:2px 16px}dd{margin:0}"
            ".chart{display:block;font-size:12px}.chart text{fill:#222}"
            ".grid{stroke:#e4e4e4}.axis{stroke:#555}.tick{fill:#555}"
            ".curve{fill:none;stroke:#333;stroke-width:2}.note{color:#666}";

    }

    // Assembles the page from top to bottom in one string and returns it. The calculator must
    // already hold its summary, analysis and portfolio VaR, as they are only read here; just the
    // covariance is estimated again, for the distribution chart.
    std::string htmlReport(CVaR& calculator, const RunInfo& run) {
        const CVaR::VaR_Parameters& p = calculator.parameters;
        const CVaR::VaR_Summary& s = calculator.summary;
        const std::string currency = currencyCode(p.reportingCurrency);
        // Carries its own leading space, so it can be appended directly to a heading or an amount
        // and leaves no stray blank when there is no currency.
        const std::string unit = currency.empty() ? std::string() : " " + currency;

        std::string html =
            "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
        // nothing on the page may reach outside it
        html += "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
                "style-src 'unsafe-inline'\">\n";
        html += "<title>VaR report: " + escape(run.document) + "</title>\n";
        html += "<style>" + std::string(style) + "</style>\n</head>\n<body>\n";
        html += "<h1>Value-at-Risk report</h1>\n<dl>";
        html += "<dt>Document</dt><dd>" + escape(run.document) + "</dd>";
        if (run.resultDocument)
            html += "<dt>Result document</dt><dd>" + escape(*run.resultDocument) + "</dd>";
        html += "<dt>Model</dt><dd>" + escape(documentText(p.varModel)) + "</dd>";
        html += "<dt>Confidence level</dt><dd>" + format("%g %%", p.confidenceLevel) + "</dd>";
        html += "<dt>Holding period</dt><dd>" + format("%g", p.holdingPeriod) +
                " observation intervals</dd>";
        html += "<dt>Reporting currency</dt><dd>" + escape(currency) + "</dd></dl>\n";

        html += "<h2>Summary</h2>\n<table id=\"summary\"><tr><th>Figure</th><th>Amount" +
                escape(unit) + "</th><th>% of the portfolio value</th></tr>";
        // Appends to html by reference, so the order of the calls is the order of the rows. It
        // does not escape its arguments, which suits the fixed names and formatted numbers passed
        // here.
        const auto row = [&](const char* name, const std::string& a, const std::string& pc) {
            html += "<tr>" + cell(name, false) + cell(a) + cell(pc) + "</tr>";
        };
        row("Portfolio value", amount(s.PortfolioValue.value()), "");
        row("VaR", amount(s.VaR.value()), percent(s.VaRPercent));
        row("Expected loss", amount(s.ExpectedLoss.value()), percent(s.ExpectedLossPercent));
        row("Undiversified VaR", amount(s.UndiversifiedVaR.value()), "");
        // The benefit exists only as a percentage, so its amount cell is left empty.
        row("Diversification benefit", "", format("%.5g %%", s.DiversificationBenefit));
        row("Expected shortfall", amount(s.ExpectedShortfall.value()),
            percent(s.ExpectedShortfallPercent));
        html += "</table>\n";

        html += "<h2>Positions</h2>\n<table id=\"positions\"><tr><th>Product</th><th>Value</th>"
                "<th colspan=\"2\">Marginal VaR</th><th colspan=\"2\">Component VaR</th>"
                "<th colspan=\"2\">Incremental VaR</th></tr>";
        std::vector<Bar> bars;
        // One pass fills the table and gathers the bars, so the chart lists the positions in the
        // order of the table.
        for (const CVaR::VaR_Analysis& a : calculator.analysis) {
            // Kept unescaped because it is used twice: the table escapes it here and barChart
            // escapes the label itself. Escaping it at this point would show entities as text in
            // the chart.
            const std::string name = documentText(a.ProductName);
            html += "<tr>" + cell(escape(name), false) + cell(amount(a.CurrentValue.value())) +
                    cell(amount(a.MarginalVaR.value())) + cell(percent(a.MarginalVaRPercent)) +
                    cell(amount(a.ComponentVaR.value())) + cell(percent(a.ComponentVaRPercent)) +
                    cell(amount(a.IncrementalVaR.value())) +
                    cell(percent(a.IncrementalVaRPercent)) + "</tr>";
            bars.push_back({name, a.ComponentVaR.value(), a.IncrementalVaR.value()});
        }
        html += "</table>\n<p class=\"note\">Signs as computed; the result document prints "
                "magnitudes.</p>\n";

        html += "<h2>Component and incremental VaR by position</h2>\n";
        // An empty portfolio gets a sentence, since a chart without positions would be only an
        // axis and a legend.
        html += bars.empty() ? std::string("<p class=\"note\">The portfolio has no positions.</p>")
                             : barChart(bars, currency);
        html += "\n<h2>Return distribution</h2>\n<p class=\"note\">The model's normal "
                "distribution of the portfolio's return over the holding period, centred at "
                "zero as the VaR measure takes it; the losses beyond the VaR are shaded.</p>\n";
        // The VaR goes in twice, as the fraction that places the line on the return axis and as an
        // amount with its currency for the label.
        html += distributionChart(holdingPeriodDeviation(calculator), calculator.portfolioVaR,
                                  p.confidenceLevel, amount(s.VaR.value()) + unit);
        html += "\n</body>\n</html>\n";
        return html;
    }

}
