// The report's charts, drawn as inline SVG from the figures they are given.

#include <report/reportcharts.hpp>
#include <report/reportformat.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvex::cli::report {

    namespace {

        // The four charts share this width and differ in height, so x positions can be worked out
        // before an Svg exists. Labels are placed against it too, since Svg::label keeps them
        // inside the width its Svg was given.
        constexpr double chartWidth = 720.0;
        //! the width of one character of the charts' 11 px text, on the wide side
        constexpr double charWidth = 6.8;

        //! the width the text takes at the charts' size, counting characters, not bytes
        double textWidth(const std::string& text, double perChar = charWidth) {
            // UTF-8 continuation bytes start with the bits 10, so masking with 0xC0 and skipping
            // 0x80 leaves one count per character: a two-byte "é" adds 6.8 px, not 13.6.
            std::size_t characters = 0;
            for (const char c : text)
                if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
                    ++characters;
            return perChar * static_cast<double>(characters);
        }

        //! An SVG element under construction, written as text.
        class Svg {
          public:
            // Opens the svg tag and leaves it open; the drawing methods append to text_ in call
            // order, so later shapes cover earlier ones, and done() supplies the closing tag. The
            // id is inserted as given, while the label goes through escape().
            Svg(const std::string& id, double width, double height, const std::string& label)
            : width_(width) {
                text_ = "<svg class=\"chart\" id=\"" + id + "\" viewBox=\"0 0 " + at(width) + " " +
                        at(height) + "\" width=\"" + at(width) + "\" height=\"" + at(height) +
                        "\" role=\"img\" aria-label=\"" + escape(label) + "\">";
            }
            void rect(double x, double y, double w, double h, const char* fill,
                      const std::string& title = std::string()) {
                // A negative width or height is invalid in SVG, and callers may compute one, as
                // when a histogram bar is thinner than the gap taken off it, so both are cut at
                // zero.
                text_ += "<rect x=\"" + at(x) + "\" y=\"" + at(y) + "\" width=\"" +
                         at(std::max(w, 0.0)) + "\" height=\"" + at(std::max(h, 0.0)) +
                         "\" fill=\"" + fill + "\"";
                // A title becomes a child element, which browsers show as a tooltip; without one
                // the rect closes itself.
                text_ += title.empty() ? "/>" : "><title>" + escape(title) + "</title></rect>";
            }
            void line(double x1, double y1, double x2, double y2, const std::string& attributes) {
                text_ += "<line x1=\"" + at(x1) + "\" y1=\"" + at(y1) + "\" x2=\"" + at(x2) +
                         "\" y2=\"" + at(y2) + "\" " + attributes + "/>";
            }
            /*! A text at (x, y) with the anchor given; moved along x as far as
                it takes to keep it inside the chart.
            */
            void label(double x, double y, const std::string& text, const char* anchor = "start",
                       const std::string& attributes = "class=\"tick\"") {
                // The anchor is turned into the text's left edge, that edge is clamped, and the
                // difference is applied to x so the anchor itself stays valid. For example, a
                // 10-character "start" text at x = 700 in a 720 chart is 68 wide, so its edge
                // moves to 651 and the shift is -49.
                const std::string a = anchor;
                const double w = textWidth(text);
                double from = a == "middle" ? x - w / 2 : a == "end" ? x - w : x;
                // The outer max wins when a text is wider than the chart: its beginning stays
                // visible and its end runs out on the right.
                from = std::max(1.0, std::min(from, width_ - 1.0 - w));
                const double shift = from - (a == "middle" ? x - w / 2 : a == "end" ? x - w : x);
                text_ += "<text x=\"" + at(x + shift) + "\" y=\"" + at(y) + "\" text-anchor=\"" +
                         anchor + "\" " + attributes + ">" + escape(text) + "</text>";
            }
            // Appends markup without escaping, so the caller must escape any text it puts in.
            void raw(const std::string& text) { text_ += text; }
            double width() const { return width_; }
            std::string done() { return text_ + "</svg>"; }

          private:
            double width_;
            std::string text_;
        };

        //! A linear map from values to pixels.
        struct Scale {
            // `from` may exceed `to`: the y scales pass the bottom as `from`, so larger values go
            // up although SVG's y grows downwards. `low` and `high` must differ, or the map
            // divides by zero. With {0, 100, 150, 700} the value 50 lands on 425.
            double low, high, from, to;
            double operator()(double v) const {
                return from + (v - low) / (high - low) * (to - from);
            }
        };

        // The step travels with the values because tick() needs it to format each label.
        struct Ticks {
            std::vector<double> values;
            double step = 0.0;
        };

        Ticks ticksOf(double low, double high, double step) {
            Ticks out;
            out.step = step;
            // The 1e-9 slack, relative to the step, keeps ticks that sit on the ends of the range
            // despite rounding. For low = -0.3 and step 0.1 the quotient is just above -3, and a
            // plain ceil would give -2 and lose the first tick.
            for (double t = std::ceil(low / step - 1e-9) * step; t <= high + step * 1e-9;
                 t += step)
                out.values.push_back(std::abs(t) < step * 1e-9 ? 0.0 : t);
            return out;
        }

        /*! ticks at 1, 2 or 5 times a power of ten inside [low, high]: the
            widest step that gives at least 4 of them
        */
        Ticks ticks(double low, double high) {
            const double span = high - low;
            // Written as a negation so that a NaN span is caught along with zero and negative
            // ones. The result has no ticks and a step of 0, and the axis functions then draw just
            // their base line.
            if (!(span > 0.0) || !std::isfinite(span))
                return Ticks();
            // Starts at the power of ten at or above the span and narrows from there. For 0 to 30
            // the steps tried are 100, 50, 20 and 10, giving 1, 1, 2 and 4 ticks, so 10 is chosen.
            double step = std::pow(10.0, std::ceil(std::log10(span)));
            // The span is more than a tenth of the first step and the sixth step is a fiftieth of
            // it, so an ordinary range is settled within six tries; the bound stops the loop for
            // ranges where rounding spoils the count.
            for (int k = 0; k < 12; ++k) {
                const Ticks t = ticksOf(low, high, step);
                if (t.values.size() >= 4)
                    return t;
                // 10 -> 5 -> 2 -> 1 -> 0.5 ...
                const double mantissa = step / std::pow(10.0, std::floor(std::log10(step) + 1e-9));
                // A leading 1 is halved to 5 and a 2 to 1, but a 5 needs the factor 0.4 to reach
                // 2. The limits 1.5 and 3 lie between those digits, so rounding in the mantissa
                // does not pick the wrong factor.
                step *= mantissa < 1.5 ? 0.5 : mantissa < 3.0 ? 0.5 : 0.4;
            }
            return ticksOf(low, high, step);
        }

        //! ticks for a count: whole numbers only, so no two ticks read the same
        Ticks countTicks(double low, double high) {
            Ticks out = ticks(low, high);
            // A step of 1 or more already falls on whole numbers, and an empty result stays empty.
            if (out.step >= 1.0 || out.values.empty())
                return out;
            // Gives up the minimum of four ticks: for 0 to 2.2 ticks() picks a step of 0.5, and
            // this replaces it with 0, 1, 2.
            return ticksOf(low, high, 1.0);
        }

        //! the range of the finite values, widened to hold zero and a little margin
        void extend(double& low, double& high) {
            // A flat range would make Scale divide by zero, so it is opened by half its size, at
            // least 0.5, on both sides: 0 to 0 becomes -0.5 to 0.5, and -0.54 to 0.54 after the
            // padding. Zero is not added here; callers that need it in the range start from low =
            // high = 0.
            if (!(high > low)) {
                const double size = std::max(std::abs(low), 1.0);
                low -= size * 0.5;
                high += size * 0.5;
            }
            const double pad = (high - low) * 0.04;
            low -= pad;
            high += pad;
        }

        //! every tick's label, or every second one where they would touch
        std::size_t labelEvery(const Scale& s, const Ticks& t,
                               const std::vector<std::string>& labels) {
            // With fewer than two ticks there is no spacing to measure and nothing to collide
            // with.
            if (t.values.size() < 2)
                return 1;
            double widest = 0.0;
            for (const std::string& l : labels)
                widest = std::max(widest, textWidth(l));
            // Ticks are evenly spaced on a linear scale, so the first pair stands for the rest.
            const double spacing = std::abs(s(t.values[1]) - s(t.values[0]));
            return widest + 6.0 > spacing ? 2 : 1;
        }

        // Draws the vertical grid lines of a horizontal scale, with labels under the plot. Every
        // tick keeps its grid line even when labelEvery() drops its label.
        void verticalAxis(Svg& svg, const Scale& x, const Ticks& t, double top, double bottom) {
            std::vector<std::string> labels;
            for (const double v : t.values)
                labels.push_back(tick(v, t.step));
            const std::size_t every = labelEvery(x, t, labels);
            for (std::size_t k = 0; k < t.values.size(); ++k) {
                svg.line(x(t.values[k]), top, x(t.values[k]), bottom, "class=\"grid\"");
                if (k % every == 0)
                    svg.label(x(t.values[k]), bottom + 15, labels[k], "middle");
            }
            svg.line(x.from, bottom, x.to, bottom, "class=\"axis\"");
        }

        // Draws the horizontal grid lines of a vertical scale, with labels left of the plot; the 4
        // px offset moves the text baseline down so the digits look centred on the line.
        void horizontalAxis(Svg& svg, const Scale& y, const Ticks& t, double left, double right) {
            for (const double v : t.values) {
                svg.line(left, y(v), right, y(v), "class=\"grid\"");
                svg.label(left - 6, y(v) + 4, tick(v, t.step), "end");
            }
            svg.line(left, y.from, left, y.to, "class=\"axis\"");
        }

        struct LegendItem {
            const char* colour;
            std::string name;
            enum { box, line, dashed, dot } shape = box;
        };

        //! the items in rows from (x, y), wrapped at the chart's width; the height it took
        double legend(Svg& svg, double x, double y, const std::vector<LegendItem>& items) {
            // Places items left to right and returns the y just below the last row, with the
            // starting y included, so a caller can use it directly as a position.
            const double start = x;
            for (const LegendItem& item : items) {
                const double width = 30 + textWidth(item.name);
                // The test x > start keeps an item too wide for the chart on the row it is already
                // first in, instead of leaving an empty row above it.
                if (x > start && x + width > svg.width() - 4) {
                    x = start;
                    y += 18;
                }
                const std::string stroke = std::string("stroke=\"") + item.colour + "\"";
                switch (item.shape) {
                    case LegendItem::box: svg.rect(x, y, 14, 14, item.colour); break;
                    case LegendItem::line:
                        svg.line(x, y + 7, x + 18, y + 7, stroke + " stroke-width=\"3\"");
                        break;
                    case LegendItem::dashed:
                        svg.line(x, y + 7, x + 18, y + 7,
                                 stroke + " stroke-width=\"3\" stroke-dasharray=\"5 3\"");
                        break;
                    case LegendItem::dot:
                        svg.raw("<circle cx=\"" + at(x + 7) + "\" cy=\"" + at(y + 7) +
                                "\" r=\"4.5\" fill=\"" + item.colour + "\"/>");
                        break;
                }
                svg.label(x + 22, y + 12, item.name, "start", "");
                x += width + 12;
            }
            return y + 18;
        }

        //! the name cut to about `size` bytes with an ellipsis, never inside a UTF-8 character
        std::string shorter(const std::string& name, std::size_t size) {
            if (name.size() <= size)
                return name;
            // `size` must be at least 1. The loop steps back from a continuation byte to the lead
            // byte of its character, and substr then drops that character whole. The three-byte
            // ellipsis comes on top of the bytes kept.
            std::size_t cut = size - 1;
            while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
                --cut;
            return name.substr(0, cut) + "\xe2\x80\xa6";
        }

    }

    std::string barChart(const std::string& id, const std::vector<std::string>& labels,
                         const std::vector<BarSeries>& series, const std::string& axis) {
        const double left = 150, right = 20, top = 34, bar = 11, gap = 8;
        // The chart grows with the data: two series give 2 * 11 + 8 = 30 px for each label.
        const double group = bar * static_cast<double>(series.size()) + gap;
        const double bottom = top + group * static_cast<double>(labels.size());
        Svg svg(id, chartWidth, bottom + 44, axis);

        // Starting both ends at zero keeps zero in the range, which the bars need because they are
        // drawn from x(0).
        double low = 0.0, high = 0.0;
        for (const BarSeries& s : series)
            for (const double v : s.values)
                if (std::isfinite(v)) {
                    low = std::min(low, v);
                    high = std::max(high, v);
                }
        extend(low, high);
        low = std::min(low, 0.0);
        const Scale x{low, high, left, chartWidth - right};
        std::vector<LegendItem> items;
        for (const BarSeries& s : series)
            items.push_back({s.colour, s.name});
        legend(svg, left, 6, items);
        verticalAxis(svg, x, ticks(low, high), top, bottom);

        for (std::size_t i = 0; i < labels.size(); ++i) {
            const double y = top + group * static_cast<double>(i) + gap / 2;
            svg.label(left - 6, y + group / 2, shorter(labels[i], 20), "end", "");
            for (std::size_t k = 0; k < series.size(); ++k) {
                // A series may be shorter than the labels; the missing entries become NaN and are
                // shown as "n/a", like other values that are not finite.
                const double v = i < series[k].values.size()
                                     ? series[k].values[i]
                                     : std::numeric_limits<double>::quiet_NaN();
                const double barY = y + bar * static_cast<double>(k);
                if (!std::isfinite(v)) {
                    svg.label(x(0.0) + 4, barY + bar - 2, "n/a");
                    continue;
                }
                // A negative value lies left of the zero line, so the ends are ordered to give
                // rect() its left edge and a positive width.
                const double x0 = std::min(x(0.0), x(v)), x1 = std::max(x(0.0), x(v));
                svg.rect(x0, barY, x1 - x0, bar - 1, series[k].colour,
                         labels[i] + ", " + series[k].name + ": " + amount(v));
            }
        }
        // Drawn after the bars so that they do not cover the zero line.
        svg.line(x(0.0), top, x(0.0), bottom, "class=\"axis\"");
        svg.label(chartWidth - right, bottom + 34, axis, "end");
        return svg.done();
    }

    namespace {

        constexpr double plotLeft = 70, plotRight = 20, plotHeight = 230;

        // Widens the range it is handed and does not reset it, so markers outside the scenario
        // losses still fall inside the plot.
        void lossRange(const std::vector<Marker>& list, double& low, double& high) {
            for (const Marker& m : list)
                if (std::isfinite(m.loss)) {
                    low = std::min(low, m.loss);
                    high = std::max(high, m.loss);
                }
        }

    }

    std::string distributionChart(const std::vector<double>& losses, double sigma,
                                  const std::vector<Marker>& list, const std::string& axis) {
        // The infinities are the neutral start for min and max; unlike in the other charts, zero
        // is not forced into the range by this start.
        double low = std::numeric_limits<double>::infinity(), high = -low;
        std::size_t finite = 0;
        for (const double l : losses)
            if (std::isfinite(l)) {
                low = std::min(low, l);
                high = std::max(high, l);
                ++finite;
            }
        // A sigma that is zero, negative or not finite turns off the curve, its legend entry and
        // its effect on both axes.
        const bool normal = sigma > 0.0 && std::isfinite(sigma);
        if (normal) {
            // Makes room for 3.5 sigma on both sides of zero, so the curve is seen running out
            // even when the losses cover less.
            low = std::min(low, -3.5 * sigma);
            high = std::max(high, 3.5 * sigma);
        }
        lossRange(list, low, high);
        extend(low, high);
        // About the square root of the number of finite losses, held between 10 and 60: 250 losses
        // give 16 bins, 1000 give 32, and anything above 3481 gives 60. The lower bound also keeps
        // `counts` from being empty, which max_element below relies on.
        const std::size_t bins = std::clamp<std::size_t>(
            static_cast<std::size_t>(std::ceil(std::sqrt(static_cast<double>(finite)))), 10, 60);
        const double width = (high - low) / static_cast<double>(bins);
        // a bin is in the tail when it holds a loss beyond the first marker
        const double cut = list.empty() ? high : list.front().loss;
        std::vector<std::size_t> counts(bins, 0);
        std::vector<bool> beyond(bins, false);
        for (const double l : losses)
            if (std::isfinite(l)) {
                // extend() has put `low` below the smallest loss, so the quotient is not negative;
                // the min guards the last bin against rounding at the upper end.
                const std::size_t b = std::min(bins - 1, static_cast<std::size_t>((l - low) / width));
                ++counts[b];
                // One loss past the cut colours the whole bin, even if the bin begins before the
                // marker. Without markers the cut is the padded upper end, which no loss reaches,
                // and a NaN marker makes the comparison false, so no bin is coloured.
                if (l > cut)
                    beyond[b] = true;
            }
        double most = static_cast<double>(*std::max_element(counts.begin(), counts.end()));
        // the normal density as the count it expects in a bin
        const double pi = 3.14159265358979323846;
        // Number of losses times bin width times the density of a normal with mean zero. With 1000
        // losses and bins a tenth of sigma wide, the peak is about 39.9 scenarios, directly
        // comparable with the bars.
        const auto expected = [&](double l) {
            return static_cast<double>(finite) * width / (sigma * std::sqrt(2.0 * pi)) *
                   std::exp(-0.5 * (l / sigma) * (l / sigma));
        };
        // The curve peaks at zero, so including that height keeps it from rising out of the plot.
        if (normal)
            most = std::max(most, expected(0.0));

        // the legend first: its rows set where the plot begins
        std::vector<LegendItem> items{{colour::distribution, "scenarios"},
                                      {colour::tail, "scenarios beyond the VaR"}};
        if (normal)
            items.push_back({colour::normal, "fitted normal", LegendItem::line});
        // A marker without a finite loss gets no legend entry, matching the drawing loop at the
        // end, which skips it too.
        for (const Marker& m : list)
            if (std::isfinite(m.loss))
                items.push_back(
                    {m.colour, m.label, m.dashed ? LegendItem::dashed : LegendItem::line});
        // A throwaway drawing that serves to learn where the legend ends, because the real Svg
        // needs its height on construction. Wrapping depends on the width, so both legend() calls
        // must get the same chart width, position and items.
        Svg measure("distribution", chartWidth, 0, "");
        const double top = legend(measure, plotLeft, 4, items) + 22;
        const double bottom = top + plotHeight;
        Svg svg("distribution", chartWidth, bottom + 50,
                "Histogram of the scenario losses with the fitted normal and the models' VaR "
                "and ES");
        legend(svg, plotLeft, 4, items);

        const Scale x{low, high, plotLeft, chartWidth - plotRight};
        const Scale y{0.0, most * 1.1, bottom, top};
        for (std::size_t b = 0; b < bins; ++b) {
            const double from = low + width * static_cast<double>(b);
            const double n = static_cast<double>(counts[b]);
            if (counts[b] == 0)
                continue;
            // Half a pixel is taken off each side, leaving a 1 px gap between neighbouring bars.
            svg.rect(x(from) + 0.5, y(n), x(from + width) - x(from) - 1, y(0.0) - y(n),
                     beyond[b] ? colour::tail : colour::distribution,
                     amount(from) + " to " + amount(from + width) + ": " + count(counts[b]));
        }
        verticalAxis(svg, x, ticks(low, high), top, bottom);
        horizontalAxis(svg, y, countTicks(0.0, most * 1.1), plotLeft, chartWidth - plotRight);
        svg.label(plotLeft + 6, top + 10, "scenarios per bin", "start");
        if (normal) {
            std::string curve;
            const int points = 160;
            for (int k = 0; k <= points; ++k) {
                // The loop includes k = points, so 161 points join into a line that spans the full
                // range from edge to edge.
                const double l = low + (high - low) * k / points;
                curve += (k == 0 ? "M" : "L") + at(x(l)) + "," + at(y(expected(l)));
            }
            svg.raw("<path d=\"" + curve + "\" fill=\"none\" stroke=\"" + colour::normal +
                    "\" stroke-width=\"2\"/>");
        }
        // the first marker last, over the others
        for (auto m = list.rbegin(); m != list.rend(); ++m) {
            if (!std::isfinite(m->loss))
                continue;
            svg.line(x(m->loss), top, x(m->loss), bottom,
                     std::string("stroke=\"") + m->colour + "\" stroke-width=\"" +
                         (m->bold ? "3" : "2") + "\"" +
                         (m->dashed ? " stroke-dasharray=\"6 4\"" : ""));
        }
        svg.label(chartWidth - plotRight, bottom + 34, axis, "end");
        return svg.done();
    }

    namespace {

        // Expects "#rrggbb": the 1 skips the hash and k picks the pair, so k = 1 reads the two
        // digits at offset 3. std::stoi throws if they do not start with a hex digit.
        int channel(const char* hex, int k) {
            return std::stoi(std::string(hex + 1 + 2 * k, 2), nullptr, 16);
        }

        //! the colour of a correlation on the scale negative - neutral - positive
        std::string correlationColour(double c) {
            if (!std::isfinite(c))
                return "#d0d0d0";
            const char* end = c < 0.0 ? colour::negative : colour::positive;
            // Capped at 1 so that a correlation slightly beyond it through rounding still gets the
            // end colour and each channel stays within 0 to 255.
            const double t = std::min(std::abs(c), 1.0);
            std::string out = "#";
            for (int k = 0; k < 3; ++k) {
                // Moves each channel from neutral towards the end colour by the share t. For
                // example, a channel going from 240 to 40 at t = 0.5 gives 140, written as "8c".
                const double v = channel(colour::neutral, k) +
                                 (channel(end, k) - channel(colour::neutral, k)) * t;
                const int byte = static_cast<int>(std::lround(v));
                const char* digits = "0123456789abcdef";
                out += digits[byte / 16];
                out += digits[byte % 16];
            }
            return out;
        }

        //! the colour scale in 21 steps from -1 to +1, with its ticks
        void heatmapLegend(Svg& svg, double x, double y) {
            // An odd number of steps puts one exactly on zero: k = 10 gives -1 + 20 / 20 = 0.
            const int steps = 21;
            const double width = 10;
            for (int k = 0; k < steps; ++k) {
                const std::string fill = correlationColour(-1.0 + 2.0 * k / (steps - 1));
                svg.rect(x + width * k, y, width, 12, fill.c_str());
            }
            const char* names[] = {"-1", "-0.5", "0", "+0.5", "+1"};
            // Centres each label under the step holding its value, namely steps 0, 5, 10, 15 and
            // 20. For k = 1 the offset is 5.5 widths, the middle of step 5, whose value is -0.5.
            for (int k = 0; k < 5; ++k)
                svg.label(x + width * (0.5 + (steps - 1) * k / 4.0), y + 26, names[k], "middle");
            svg.label(x + width * steps + 10, y + 11, "correlation of the returns", "start");
        }

        //! a correlation in a cell: two decimals, no leading zero ("-.12", ".85", "1")
        std::string cellText(double c) {
            if (!std::isfinite(c))
                return "n/a";
            std::string text = tick(c, 0.01);
            // Cutting the last three characters removes ".00" and leaves "1" or "-1".
            if (text == "1.00" || text == "-1.00")
                return text.substr(0, text.size() - 3);
            // The position test limits the cut to a zero before the point at the start or right
            // after a minus sign, so "-0.12" becomes "-.12".
            const auto zero = text.find("0.");
            if (zero == 0 || (zero == 1 && text[0] == '-'))
                text.erase(zero, 1);
            // A small negative value that rounds to zero would otherwise keep its minus sign.
            return text == "-.00" ? ".00" : text;
        }

    }

    // `matrix` is read row by row as matrix[i * k + j] without a size check, so it must hold at
    // least k * k values for k names.
    std::string heatmap(const std::vector<std::string>& names, const std::vector<double>& matrix) {
        const std::size_t k = names.size();
        const double left = 170, top = 30;
        // Cells are 36 px until 15 names would exceed 520 px, then they shrink: 20 names give 26
        // px and a font of 9.36. The max avoids dividing by zero when there are no names.
        const double cell =
            std::min(36.0, 520.0 / static_cast<double>(std::max<std::size_t>(k, 1)));
        const double side = cell * static_cast<double>(k);
        const double font = std::min(11.0, cell * 0.36);
        Svg svg("heatmap", chartWidth, top + side + 50, "Correlation heatmap");
        for (std::size_t i = 0; i < k; ++i) {
            const double y = top + cell * static_cast<double>(i);
            // Rows carry number and name, columns just the number, which ties a column to its row
            // without needing room for names on top.
            svg.label(left - 6, y + cell / 2 + 4,
                      std::to_string(i + 1) + " " + shorter(names[i], 18), "end", "");
            svg.label(left + cell * (static_cast<double>(i) + 0.5), top - 8, std::to_string(i + 1),
                      "middle");
            for (std::size_t j = 0; j < k; ++j) {
                const double c = matrix[i * k + j];
                const std::string fill = correlationColour(c);
                const double x = left + cell * static_cast<double>(j);
                svg.rect(x, y, cell, cell, fill.c_str(),
                         names[i] + " / " + names[j] + ": " +
                             (std::isfinite(c) ? tick(c, 0.01) : std::string("n/a")));
                // Above 0.5 in absolute value the fill is nearer the end colour than the neutral
                // one, and the text switches to white.
                svg.raw("<text class=\"cell\" x=\"" + at(x + cell / 2) + "\" y=\"" +
                        at(y + cell / 2 + font * 0.35) + "\" font-size=\"" + at(font) +
                        "\" text-anchor=\"middle\" style=\"fill:" +
                        (std::isfinite(c) && std::abs(c) > 0.5 ? "#fff" : "#222") + "\">" +
                        cellText(c) + "</text>");
            }
        }
        heatmapLegend(svg, left, top + side + 14);
        return svg.done();
    }

    // Returns indices, not values, so the caller can keep each point's own x position. Long series
    // are cut into columns that keep their lowest and highest value, so spikes survive where
    // averaging or skipping would lose them.
    std::vector<std::size_t> thinned(const std::vector<double>& values, std::size_t columns) {
        const std::size_t n = values.size();
        std::vector<std::size_t> out;
        // Thinning keeps up to two points per column, so it gains nothing at or below 2 * columns;
        // the zero test also prevents a division by zero below.
        if (n <= 2 * columns || columns == 0) {
            for (std::size_t i = 0; i < n; ++i)
                if (!std::isnan(values[i]))
                    out.push_back(i);
            return out;
        }
        for (std::size_t c = 0; c < columns; ++c) {
            // The integer bounds make neighbouring columns meet without gap or overlap, and since
            // n > 2 * columns each holds at least two values. With 1000 values and 300 columns the
            // first covers indices 0 to 2.
            const std::size_t from = c * n / columns, to = (c + 1) * n / columns;
            // n is no valid index and so marks "nothing found yet"; a column of NaNs leaves it in
            // place and adds no point.
            std::size_t low = n, high = n;
            for (std::size_t i = from; i < to; ++i) {
                if (std::isnan(values[i]))
                    continue;
                if (low == n || values[i] < values[low])
                    low = i;
                if (high == n || values[i] > values[high])
                    high = i;
            }
            if (low == n)
                continue;
            // The two extremes go out in index order so the path keeps running left to right, and
            // just once when they are the same point.
            out.push_back(std::min(low, high));
            if (high != low)
                out.push_back(std::max(low, high));
        }
        return out;
    }

    std::string backtestChart(const std::vector<double>& losses, const std::vector<double>& vars,
                              const std::vector<std::string>& dates, const std::string& axis,
                              const char* varColour) {
        const double top = 64, bottom = top + plotHeight;
        Svg svg("backtest", chartWidth, bottom + 50, "Backtest: losses against the VaR");
        // Tests are paired by index, so the longer series is read only as far as the shorter one
        // reaches.
        const std::size_t n = std::min(losses.size(), vars.size());
        double low = 0.0, high = 0.0;
        for (std::size_t t = 0; t < n; ++t)
            for (const double v : {losses[t], vars[t]})
                if (std::isfinite(v)) {
                    low = std::min(low, v);
                    high = std::max(high, v);
                }
        extend(low, high);
        const double right = chartWidth - plotRight;
        // Test i is drawn at i + 1, with half a unit of margin at each end; this also keeps the
        // scale from collapsing when there is a single test.
        const Scale x{0.5, static_cast<double>(n) + 0.5, plotLeft, right};
        const Scale y{low, high, bottom, top};
        horizontalAxis(svg, y, ticks(low, high), plotLeft, right);
        // Dates are used when there is exactly one per test; otherwise the axis falls back to
        // numbering the tests from 1.
        const bool dated = dates.size() == n && n > 0;
        if (dated) {
            // five dates spread over the tests, the first and the last among them
            const std::size_t marks = std::min<std::size_t>(n, 5);
            for (std::size_t k = 0; k < marks; ++k) {
                // Integer arithmetic hits both ends exactly: 250 tests give the indices 0, 62,
                // 124, 186 and 249. A single mark is handled apart, as marks - 1 would be zero.
                const std::size_t i = marks == 1 ? 0 : k * (n - 1) / (marks - 1);
                const double xi = x(static_cast<double>(i + 1));
                svg.line(xi, bottom, xi, bottom + 4, "class=\"axis\"");
                svg.label(xi, bottom + 15, dates[i], "middle");
            }
        } else {
            const Ticks t = countTicks(1.0, static_cast<double>(n));
            for (const double v : t.values)
                svg.label(x(v), bottom + 15, tick(v, t.step), "middle");
        }
        svg.line(plotLeft, bottom, right, bottom, "class=\"axis\"");

        // One column per pixel of plot width, 630 here, so series of more than 1260 tests are
        // thinned.
        const std::size_t columns = static_cast<std::size_t>(right - plotLeft);
        const auto path = [&](const std::vector<double>& series) {
            // Cut to n so that indices from thinned() stay valid for both series. NaN values are
            // left out, and the line joins the points on either side of them.
            std::vector<double> head(series.begin(), series.begin() + static_cast<long>(n));
            std::string d;
            for (const std::size_t i : thinned(head, columns))
                d += (d.empty() ? "M" : "L") + at(x(static_cast<double>(i + 1))) + "," +
                     at(y(series[i]));
            return d;
        };
        svg.raw("<path d=\"" + path(losses) + "\" fill=\"none\" stroke=\"" + colour::loss +
                "\" stroke-width=\"1\"/>");
        svg.raw("<path d=\"" + path(vars) + "\" fill=\"none\" stroke=\"" + varColour +
                "\" stroke-width=\"2\"/>");
        // every exception, as a round dot; two that fall on the same spot are drawn once
        std::string dots, previous;
        std::size_t exceptions = 0;
        // The comparison is strict, so a loss equal to the VaR is no exception, and a NaN on
        // either side does not count. This runs over the full series, not the thinned one, so the
        // count in the title is exact.
        for (std::size_t i = 0; i < n; ++i)
            if (losses[i] > vars[i]) {
                ++exceptions;
                // "h0" draws a line of zero length, which the round line cap turns into a dot as
                // wide as the stroke, 8 px. That way one path element holds all the dots.
                const std::string spot =
                    "M" + at(x(static_cast<double>(i + 1))) + "," + at(y(losses[i])) + "h0";
                // Just the preceding spot is compared, which suffices because x does not decrease
                // from one test to the next; a skipped dot has already been counted.
                if (spot != previous)
                    dots += spot;
                previous = spot;
            }
        if (!dots.empty())
            svg.raw("<path class=\"exceptions\" d=\"" + dots + "\" stroke=\"" + colour::exception +
                    "\" stroke-width=\"8\" stroke-linecap=\"round\"><title>" + count(exceptions) +
                    (exceptions == 1 ? " exception" : " exceptions") + "</title></path>");
        svg.label(plotLeft, top - 8, axis, "start");
        svg.label(right, bottom + 34,
                  dated ? "date of the tested return" : "tested return, oldest first", "end");
        legend(svg, plotLeft, 4,
               {{colour::loss, "loss of the interval", LegendItem::line},
                {varColour, "VaR of the interval", LegendItem::line},
                {colour::exception, "exception (loss above the VaR)", LegendItem::dot}});
        return svg.done();
    }

}
