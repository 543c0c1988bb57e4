// The report's charts, drawn as inline SVG from the figures they are given.

#include <report/reportcharts.hpp>
#include <report/reportformat.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvex::cli::report {

    namespace {

        constexpr double chartWidth = 720.0;

        //! An SVG element under construction, written as text.
        class Svg {
          public:
            Svg(const std::string& id, double width, double height, const std::string& label) {
                text_ = "<svg class=\"chart\" id=\"" + id + "\" viewBox=\"0 0 " + at(width) + " " +
                        at(height) + "\" width=\"" + at(width) + "\" height=\"" + at(height) +
                        "\" role=\"img\" aria-label=\"" + escape(label) + "\">";
            }
            void rect(double x, double y, double w, double h, const char* fill,
                      const std::string& title = std::string()) {
                text_ += "<rect x=\"" + at(x) + "\" y=\"" + at(y) + "\" width=\"" +
                         at(std::max(w, 0.0)) + "\" height=\"" + at(std::max(h, 0.0)) +
                         "\" fill=\"" + fill + "\"";
                text_ += title.empty() ? "/>" : "><title>" + escape(title) + "</title></rect>";
            }
            void line(double x1, double y1, double x2, double y2, const std::string& attributes) {
                text_ += "<line x1=\"" + at(x1) + "\" y1=\"" + at(y1) + "\" x2=\"" + at(x2) +
                         "\" y2=\"" + at(y2) + "\" " + attributes + "/>";
            }
            void label(double x, double y, const std::string& text, const char* anchor = "start",
                       const std::string& attributes = "class=\"tick\"") {
                text_ += "<text x=\"" + at(x) + "\" y=\"" + at(y) + "\" text-anchor=\"" + anchor +
                         "\" " + attributes + ">" + escape(text) + "</text>";
            }
            void raw(const std::string& text) { text_ += text; }
            std::string done() { return text_ + "</svg>"; }

          private:
            std::string text_;
        };

        //! A linear map from values to pixels.
        struct Scale {
            double low, high, from, to;
            double operator()(double v) const {
                return from + (v - low) / (high - low) * (to - from);
            }
        };

        struct Ticks {
            std::vector<double> values;
            double step = 0.0;
        };

        //! ticks at 1, 2 or 5 times a power of ten that cover [low, high]
        Ticks ticks(double low, double high, double wanted = 5.0) {
            Ticks out;
            const double span = high - low;
            if (!(span > 0.0) || !std::isfinite(span))
                return out;
            const double raw = span / wanted;
            const double power = std::pow(10.0, std::floor(std::log10(raw)));
            out.step = 10.0 * power;
            for (const double m : {1.0, 2.0, 5.0})
                if (m * power >= raw) {
                    out.step = m * power;
                    break;
                }
            for (double t = std::ceil(low / out.step) * out.step; t <= high + out.step * 1e-9;
                 t += out.step)
                out.values.push_back(std::abs(t) < out.step * 1e-9 ? 0.0 : t);
            return out;
        }

        //! ticks for a count: whole numbers only, so no two ticks read the same
        Ticks countTicks(double low, double high, double wanted = 5.0) {
            Ticks out = ticks(low, high, wanted);
            if (out.step >= 1.0 || out.values.empty())
                return out;
            out.step = 1.0;
            out.values.clear();
            for (double t = std::ceil(low); t <= high; t += 1.0)
                out.values.push_back(t);
            return out;
        }

        //! the range of the finite values, widened to hold zero and a little margin
        void extend(double& low, double& high) {
            if (!(high > low)) {
                const double size = std::max(std::abs(low), 1.0);
                low -= size * 0.5;
                high += size * 0.5;
            }
            const double pad = (high - low) * 0.04;
            low -= pad;
            high += pad;
        }

        void verticalAxis(Svg& svg, const Scale& x, const Ticks& t, double top, double bottom) {
            for (const double v : t.values) {
                svg.line(x(v), top, x(v), bottom, "class=\"grid\"");
                svg.label(x(v), bottom + 15, tick(v, t.step), "middle");
            }
            svg.line(x.from, bottom, x.to, bottom, "class=\"axis\"");
        }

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
            bool asLine;
        };

        void legend(Svg& svg, double x, double y, const std::vector<LegendItem>& items) {
            for (const LegendItem& item : items) {
                if (item.asLine)
                    svg.line(x, y + 7, x + 18, y + 7,
                             std::string("stroke=\"") + item.colour + "\" stroke-width=\"3\"");
                else
                    svg.rect(x, y, 14, 14, item.colour);
                svg.label(x + 22, y + 12, item.name, "start", "");
                x += 34 + 7.0 * static_cast<double>(item.name.size());
            }
        }

        //! the name cut to about `size` bytes with an ellipsis, never inside a UTF-8 character
        std::string shorter(const std::string& name, std::size_t size) {
            if (name.size() <= size)
                return name;
            std::size_t cut = size - 1;
            while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
                --cut;
            return name.substr(0, cut) + "\xe2\x80\xa6";
        }

    }

    std::string barChart(const std::string& id, const std::vector<std::string>& labels,
                         const std::vector<BarSeries>& series, const std::string& axis) {
        const double left = 150, right = 20, top = 34, bar = 11, gap = 8;
        const double group = bar * static_cast<double>(series.size()) + gap;
        const double bottom = top + group * static_cast<double>(labels.size());
        Svg svg(id, chartWidth, bottom + 44, axis);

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
            items.push_back({s.colour, s.name, false});
        legend(svg, left, 6, items);
        verticalAxis(svg, x, ticks(low, high), top, bottom);

        for (std::size_t i = 0; i < labels.size(); ++i) {
            const double y = top + group * static_cast<double>(i) + gap / 2;
            svg.label(left - 6, y + group / 2, shorter(labels[i], 22), "end", "");
            for (std::size_t k = 0; k < series.size(); ++k) {
                const double v = i < series[k].values.size()
                                     ? series[k].values[i]
                                     : std::numeric_limits<double>::quiet_NaN();
                const double barY = y + bar * static_cast<double>(k);
                if (!std::isfinite(v)) {
                    svg.label(x(0.0) + 4, barY + bar - 2, "n/a");
                    continue;
                }
                const double x0 = std::min(x(0.0), x(v)), x1 = std::max(x(0.0), x(v));
                svg.rect(x0, barY, x1 - x0, bar - 1, series[k].colour,
                         labels[i] + ", " + series[k].name + ": " + amount(v));
            }
        }
        svg.line(x(0.0), top, x(0.0), bottom, "class=\"axis\"");
        svg.label(chartWidth - right, bottom + 34, axis, "end");
        return svg.done();
    }

    namespace {

        constexpr double plotLeft = 70, plotRight = 20, plotTop = 64, plotHeight = 230;

        //! the markers as lines with their labels, one label line each
        void markers(Svg& svg, const Scale& x, const std::vector<Marker>& list) {
            double y = plotTop - 40;
            for (const Marker& m : list) {
                if (!std::isfinite(m.loss))
                    continue;
                const std::string stroke = std::string("stroke=\"") + m.colour + "\"";
                svg.line(x(m.loss), plotTop, x(m.loss), plotTop + plotHeight,
                         stroke + " stroke-width=\"3\"");
                const bool right = x(m.loss) < chartWidth * 0.6;
                svg.label(x(m.loss) + (right ? 6 : -6), y + 12, m.label, right ? "start" : "end",
                          std::string("style=\"fill:") + m.colour + "\"");
                y += 14;
            }
        }

        void lossRange(const std::vector<Marker>& list, double& low, double& high) {
            for (const Marker& m : list)
                if (std::isfinite(m.loss)) {
                    low = std::min(low, m.loss);
                    high = std::max(high, m.loss * 1.1);
                }
        }

    }

    std::string densityChart(double sigma, const std::vector<Marker>& list, const std::string& axis,
                             const std::string& densityAxis) {
        const double bottom = plotTop + plotHeight;
        Svg svg("distribution", chartWidth, bottom + 50, "Loss distribution with VaR and ES");
        double low = -4.0 * sigma, high = 4.0 * sigma;
        lossRange(list, low, high);
        const double pi = 3.14159265358979323846;
        const double peak = 1.0 / (sigma * std::sqrt(2.0 * pi));
        const auto density = [&](double l) {
            return peak * std::exp(-0.5 * (l / sigma) * (l / sigma));
        };
        const Scale x{low, high, plotLeft, chartWidth - plotRight};
        const Scale y{0.0, peak * 1.15, bottom, plotTop};

        const double cut = list.empty() ? high : list.front().loss;
        std::string curve;
        std::string tail =
            "M" + at(x(cut)) + "," + at(y(0.0)) + "L" + at(x(cut)) + "," + at(y(density(cut)));
        const int points = 200;
        for (int k = 0; k <= points; ++k) {
            const double l = low + (high - low) * k / points;
            curve += (k == 0 ? "M" : "L") + at(x(l)) + "," + at(y(density(l)));
            if (l > cut)
                tail += "L" + at(x(l)) + "," + at(y(density(l)));
        }
        tail += "L" + at(x(high)) + "," + at(y(0.0)) + "Z";
        svg.raw("<path d=\"" + tail + "\" fill=\"" + colour::tail + "\"/>");
        svg.raw("<path class=\"curve\" d=\"" + curve + "\"/>");
        verticalAxis(svg, x, ticks(low, high), plotTop, bottom);
        svg.line(plotLeft, plotTop, plotLeft, bottom, "class=\"axis\"");
        svg.label(plotLeft + 6, plotTop + 10, densityAxis, "start");
        markers(svg, x, list);
        svg.label(chartWidth - plotRight, bottom + 34, axis, "end");
        legend(svg, plotLeft, 4, {{colour::tail, "losses beyond the VaR", false}});
        return svg.done();
    }

    std::string histogramChart(const std::vector<double>& losses, const std::vector<Marker>& list,
                               const std::string& axis) {
        const double bottom = plotTop + plotHeight;
        Svg svg("distribution", chartWidth, bottom + 50, "Histogram of the scenario losses");
        double low = std::numeric_limits<double>::infinity(), high = -low;
        for (const double l : losses)
            if (std::isfinite(l)) {
                low = std::min(low, l);
                high = std::max(high, l);
            }
        lossRange(list, low, high);
        extend(low, high);
        const std::size_t bins = std::clamp<std::size_t>(
            static_cast<std::size_t>(std::sqrt(static_cast<double>(losses.size()))) * 2, 10, 60);
        const double width = (high - low) / static_cast<double>(bins);
        std::vector<std::size_t> counts(bins, 0);
        for (const double l : losses)
            if (std::isfinite(l))
                ++counts[std::min(bins - 1, static_cast<std::size_t>((l - low) / width))];
        const double most = static_cast<double>(*std::max_element(counts.begin(), counts.end()));

        const Scale x{low, high, plotLeft, chartWidth - plotRight};
        const Scale y{0.0, most * 1.1, bottom, plotTop};
        const double cut = list.empty() ? high : list.front().loss;
        for (std::size_t b = 0; b < bins; ++b) {
            const double from = low + width * static_cast<double>(b);
            const double n = static_cast<double>(counts[b]);
            svg.rect(x(from) + 0.5, y(n), x(from + width) - x(from) - 1, y(0.0) - y(n),
                     from + width > cut ? colour::tail : colour::distribution,
                     amount(from) + " to " + amount(from + width) + ": " + count(counts[b]));
        }
        verticalAxis(svg, x, ticks(low, high), plotTop, bottom);
        horizontalAxis(svg, y, countTicks(0.0, most * 1.1, 4), plotLeft, chartWidth - plotRight);
        svg.label(plotLeft - 6, plotTop - 6, "scenarios", "end");
        markers(svg, x, list);
        svg.label(chartWidth - plotRight, bottom + 34, axis, "end");
        legend(svg, plotLeft, 4,
               {{colour::distribution, "scenarios", false},
                {colour::tail, "scenarios in the VaR tail", false}});
        return svg.done();
    }

    namespace {

        int channel(const char* hex, int k) {
            return std::stoi(std::string(hex + 1 + 2 * k, 2), nullptr, 16);
        }

        //! the colour of a correlation on the scale negative - neutral - positive
        std::string correlationColour(double c) {
            if (!std::isfinite(c))
                return "#d0d0d0";
            const char* end = c < 0.0 ? colour::negative : colour::positive;
            const double t = std::min(std::abs(c), 1.0);
            std::string out = "#";
            for (int k = 0; k < 3; ++k) {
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
            const int steps = 21;
            const double width = 10;
            for (int k = 0; k < steps; ++k) {
                const std::string fill = correlationColour(-1.0 + 2.0 * k / (steps - 1));
                svg.rect(x + width * k, y, width, 12, fill.c_str());
            }
            const char* names[] = {"-1", "0", "+1"};
            for (int k = 0; k < 3; ++k)
                svg.label(x + width * (0.5 + (steps - 1) * k / 2.0), y + 26, names[k], "middle");
            svg.label(x + width * steps + 10, y + 11, "correlation of the returns", "start");
        }

    }

    std::string heatmap(const std::vector<std::string>& names, const std::vector<double>& matrix) {
        const std::size_t k = names.size();
        const double left = 170, top = 30;
        const double cell =
            std::min(36.0, 520.0 / static_cast<double>(std::max<std::size_t>(k, 1)));
        const double side = cell * static_cast<double>(k);
        Svg svg("heatmap", chartWidth, top + side + 50, "Correlation heatmap");
        for (std::size_t i = 0; i < k; ++i) {
            const double y = top + cell * static_cast<double>(i);
            svg.label(left - 6, y + cell / 2 + 4,
                      std::to_string(i + 1) + " " + shorter(names[i], 18), "end", "");
            svg.label(left + cell * (static_cast<double>(i) + 0.5), top - 8, std::to_string(i + 1),
                      "middle");
            for (std::size_t j = 0; j < k; ++j) {
                const double c = matrix[i * k + j];
                const std::string fill = correlationColour(c);
                svg.rect(left + cell * static_cast<double>(j), y, cell, cell, fill.c_str(),
                         names[i] + " / " + names[j] + ": " +
                             (std::isfinite(c) ? tick(c, 0.01) : std::string("n/a")));
            }
        }
        heatmapLegend(svg, left, top + side + 14);
        return svg.done();
    }

    std::string backtestChart(const std::vector<double>& losses, const std::vector<double>& vars,
                              const std::string& axis) {
        const double bottom = plotTop + plotHeight;
        Svg svg("backtest", chartWidth, bottom + 50, "Backtest: losses against the VaR");
        const std::size_t n = std::min(losses.size(), vars.size());
        double low = 0.0, high = 0.0;
        for (std::size_t t = 0; t < n; ++t)
            for (const double v : {losses[t], vars[t]})
                if (std::isfinite(v)) {
                    low = std::min(low, v);
                    high = std::max(high, v);
                }
        extend(low, high);
        const Scale x{0.5, static_cast<double>(n) + 0.5, plotLeft, chartWidth - plotRight};
        const Scale y{low, high, bottom, plotTop};
        horizontalAxis(svg, y, ticks(low, high), plotLeft, chartWidth - plotRight);
        const Ticks t = countTicks(1.0, static_cast<double>(n));
        for (const double v : t.values)
            svg.label(x(v), bottom + 15, tick(v, t.step), "middle");
        svg.line(plotLeft, bottom, chartWidth - plotRight, bottom, "class=\"axis\"");

        std::string lossPath, varPath, dots;
        for (std::size_t i = 0; i < n; ++i) {
            const double xi = x(static_cast<double>(i + 1));
            lossPath += (lossPath.empty() ? "M" : "L") + at(xi) + "," + at(y(losses[i]));
            varPath += (varPath.empty() ? "M" : "L") + at(xi) + "," + at(y(vars[i]));
            if (losses[i] > vars[i])
                dots += "<circle cx=\"" + at(xi) + "\" cy=\"" + at(y(losses[i])) +
                        "\" r=\"4.5\" fill=\"" + colour::exception + "\"><title>test " +
                        std::to_string(i + 1) + ": loss " + amount(losses[i]) + " above VaR " +
                        amount(vars[i]) + "</title></circle>";
        }
        svg.raw("<path d=\"" + lossPath + "\" fill=\"none\" stroke=\"" + colour::loss +
                "\" stroke-width=\"1\"/>");
        svg.raw("<path d=\"" + varPath + "\" fill=\"none\" stroke=\"" + colour::var +
                "\" stroke-width=\"2.5\"/>");
        svg.raw(dots);
        svg.label(plotLeft, plotTop - 8, axis, "start");
        svg.label(chartWidth - plotRight, bottom + 34, "tested interval, oldest first", "end");
        legend(svg, plotLeft, 4,
               {{colour::loss, "loss of the interval", true},
                {colour::var, "VaR of the interval", true},
                {colour::exception, "exception (loss above the VaR)", false}});
        return svg.done();
    }

}
