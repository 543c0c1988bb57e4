// The HTML report: one page, no scripts, nothing fetched; the charts are
// inline SVG drawn from the figures of the run.

#include <report/report.hpp>
#include <report/reportcharts.hpp>
#include <report/reportdata.hpp>
#include <report/reportformat.hpp>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

namespace quorvex::cli {

    using namespace report;

    namespace {

        //! the rows of the contributions table and bar charts
        constexpr std::size_t topRows = 25;

        const char* const style =
            "@page{size:A4;margin:12mm}"
            "body{font-family:sans-serif;font-size:13px;margin:24px;color:#222;max-width:760px}"
            "h1{font-size:1.5em;margin:0 0 .4em}h2{font-size:1.15em;margin:1.4em 0 .4em}"
            "table{border-collapse:collapse;margin:6px 0}"
            "th,td{border-bottom:1px solid #ddd;padding:3px 7px;text-align:left}"
            "th{font-weight:600;vertical-align:bottom}"
            "td.n,th.n{text-align:right;font-variant-numeric:tabular-nums}td.n{white-space:nowrap}"
            "table.small{font-size:11px}#contributions{font-size:10px}#contributions td,"
            "#contributions th{padding:2px 3px}#contributions td:nth-child(2){max-width:150px;"
            "overflow-wrap:anywhere}"
            "tr.other td{font-style:italic}tr.other td:first-child,tr.totals "
            "td:first-child{white-space:nowrap}"
            "tr.totals td{font-weight:600;border-top:2px solid #555}"
            "dl{display:grid;grid-template-columns:max-content auto;gap:2px 16px;margin:0}"
            "dd{margin:0;overflow-wrap:anywhere}.chart{display:block;font-size:11px;max-width:100%;"
            "height:auto}"
            ".chart text{fill:#222}.grid{stroke:#e4e4e4}.axis{stroke:#555}.chart .tick{fill:#555}"
            ".curve{fill:none;stroke:#333;stroke-width:2}.note{color:#555}"
            ".missing{color:#7a4b00}section{break-inside:avoid}"
            "span[class^=zone]{padding:1px 8px;border-radius:3px;font-weight:600}"
            ".zone-green{background:#c8e6c9}.zone-yellow{background:#fff59d}"
            ".zone-red{background:#ef9a9a}"
            "@media print{body{margin:0;max-width:none}h2{break-after:avoid}}";

        std::string cell(const std::string& text, bool number = true) {
            return number ? "<td class=\"n\">" + text + "</td>" : "<td>" + text + "</td>";
        }

        std::string missing(const std::string& what, const std::string& reason) {
            return "<p class=\"missing\">" + escape(what) + ": not available (" + escape(reason) +
                   ").</p>\n";
        }

        std::string unitOf(const std::string& currency) {
            return currency.empty() ? std::string("amount") : currency;
        }

        //! the portfolio's name: the first header text of its section
        std::string portfolioName(const CVaR& calculator) {
            if (calculator.portfolioTable.empty() || calculator.portfolioTable.front().empty())
                return std::string();
            return documentText(calculator.portfolioTable.front().front());
        }

        std::string modelText(Model model, Covariance covariance, std::optional<double> lambda) {
            switch (model) {
                case Model::historical: return "historical simulation";
                case Model::cornishFisher: return "Cornish-Fisher, sample covariance";
                case Model::parametric: break;
            }
            if (covariance == Covariance::ewma && lambda)
                return "parametric, EWMA covariance (lambda " + fmt::format("{}", *lambda) + ")";
            return "parametric, sample covariance";
        }

        std::string number(double value) {
            return fmt::format("{}", value);
        }

        std::string header(const ReportSources& s) {
            const CVaR::VaR_Parameters& p = s.calculator.parameters;
            const StandardFigures* f = s.standard.value;
            const std::string name = portfolioName(s.calculator);
            std::string html = "<h1>Value-at-Risk report" +
                               (name.empty() ? std::string() : ": " + escape(name)) + "</h1>\n<dl>";
            const auto item = [&](const char* term, const std::string& text) {
                html += "<dt>" + std::string(term) + "</dt><dd>" + escape(text) + "</dd>";
            };
            item("Portfolio", name.empty() ? std::string("(no name given)") : name);
            item("Document", s.run.document);
            if (s.run.resultDocument)
                item("Result document", *s.run.resultDocument);
            item("Model",
                 f ? modelText(f->model, f->covariance, f->lambda)
                   : modelText(s.options.model,
                               s.options.ewmaLambda ? Covariance::ewma : Covariance::sample,
                               s.options.ewmaLambda));
            item("Confidence level", number(p.confidenceLevel) + " %");
            item("Holding period",
                 number(p.holdingPeriod) +
                     (p.holdingPeriod == 1.0 ? " observation interval" : " observation intervals"));
            const std::size_t observations =
                f ? f->observations : (s.inputs.value ? s.inputs.value->returns.observations() : 0);
            item("Observations", f || s.inputs.value ? count(observations) + " returns"
                                                     : std::string("not available"));
            item("Positions", count(s.calculator.portfolio.size()));
            item("Reporting currency", currencyCode(p.reportingCurrency));
            item("Run at", fmt::format("{:%Y-%m-%d %H:%M:%S} UTC", fmt::gmtime(s.time)));
            return html + "</dl>\n";
        }

        std::string standardSummary(const StandardFigures& f, const CVaR::VaR_Parameters& p,
                                    const std::string& unit) {
            const double holdingPeriod = p.holdingPeriod;
            std::string html = "<table id=\"summary\"><tr><th>Figure</th><th class=\"n\">Amount (" +
                               escape(unit) + ")</th><th>Note</th></tr>";
            const auto row = [&](const char* name, double value, const std::string& note) {
                html += "<tr>" + cell(escape(name), false) + cell(amount(value)) +
                        cell(escape(note), false) + "</tr>";
            };
            row("VaR", f.var, "over the holding period");
            row("Expected shortfall", f.expectedShortfall,
                std::isfinite(f.expectedShortfall)
                    ? "mean loss in the worst " + fmt::format("{:.4g}", 100.0 - p.confidenceLevel) +
                          " % of outcomes"
                    : "not defined for this model");
            row("Undiversified VaR", f.undiversifiedVaR,
                std::isfinite(f.undiversifiedVaR) ? "sum of the standalone VaRs"
                                                  : "not defined for this model");
            row("Diversification benefit", f.diversificationBenefit,
                !std::isfinite(f.diversificationBenefit) ? std::string("not defined for this model")
                : std::isfinite(f.undiversifiedVaR) && f.undiversifiedVaR != 0.0
                    ? share(f.diversificationBenefit / f.undiversifiedVaR) +
                          " of the undiversified VaR"
                    : std::string("undiversified VaR less the VaR"));
            row("P&L volatility", f.pnlVolatility, "per observation interval");
            row("P&L volatility", f.pnlVolatility * std::sqrt(holdingPeriod),
                "over the holding period");
            return html + "</table>\n";
        }

        //! a figure as the result document prints it: its magnitude, six significant digits
        std::string printed(double value) {
            char buffer[64];
            const auto end = std::to_chars(buffer, buffer + sizeof buffer, std::abs(value),
                                           std::chars_format::general, 6);
            return std::string(buffer, end.ptr);
        }

        std::string documentSummary(const CVaR::VaR_Summary& s) {
            std::string html =
                "<p class=\"note\">The result document's nine figures, as it prints them "
                "(magnitudes, six significant digits). They follow the result document's own "
                "definitions, which differ from the standard figures above.</p>\n<table "
                "id=\"document\" class=\"small\">";
            const std::pair<const char*, double> figures[] = {
                {"PortfolioValue", s.PortfolioValue.value()},
                {"VaR", s.VaR.value()},
                {"VaRPercent", s.VaRPercent},
                {"ExpectedLoss", s.ExpectedLoss.value()},
                {"ExpectedLossPercent", s.ExpectedLossPercent},
                {"UndiversifiedVaR", s.UndiversifiedVaR.value()},
                {"DiversificationBenefit", s.DiversificationBenefit},
                {"ExpectedShortfall", s.ExpectedShortfall.value()},
                {"ExpectedShortfallPercent", s.ExpectedShortfallPercent},
            };
            for (const auto& [tag, value] : figures)
                html += "<tr>" + cell(tag, false) + cell(printed(value)) + "</tr>";
            return html + "</table>\n";
        }

    }

    namespace {

        //! sums over a set of positions of the figures that add up
        struct Sums {
            double value = 0, standalone = 0, component = 0, share = 0, componentES = 0;
            void add(const StandardPosition& p) {
                value += p.value;
                standalone += p.standaloneVaR;
                component += p.componentVaR;
                share += p.componentShare;
                componentES += p.componentES;
            }
        };

        std::string contributionRow(const StandardPosition& p, std::size_t rank) {
            return "<tr class=\"position\">" + cell(std::to_string(rank)) +
                   cell(escape(p.productName), false) + cell(amount(p.value)) +
                   cell(share(p.volatility)) + cell(amount(p.standaloneVaR)) +
                   cell(share(p.marginalVaR)) + cell(amount(p.componentVaR)) +
                   cell(share(p.componentShare)) + cell(amount(p.componentES)) +
                   cell(amount(p.incrementalVaR)) + "</tr>";
        }

        std::string sumsRow(const char* cls, const std::string& label, const Sums& s) {
            return std::string("<tr class=\"") + cls + "\"><td colspan=\"2\">" + label + "</td>" +
                   cell(amount(s.value)) + cell("") + cell(amount(s.standalone)) + cell("") +
                   cell(amount(s.component)) + cell(share(s.share)) + cell(amount(s.componentES)) +
                   cell("") + "</tr>";
        }

        std::string contributions(const StandardFigures& f, const std::vector<std::size_t>& order,
                                  const std::string& unit) {
            std::string html =
                "<p class=\"note\">Amounts in " + escape(unit) +
                " over the holding period; volatility and marginal VaR per unit of value.</p>\n"
                "<table id=\"contributions\"><tr><th class=\"n\">#</th><th>Position</th>"
                "<th class=\"n\">Value</th><th class=\"n\">Volatility</th>"
                "<th class=\"n\">Standalone VaR</th><th class=\"n\">Marginal VaR</th>"
                "<th class=\"n\">Component VaR</th><th class=\"n\">Share of VaR</th>"
                "<th class=\"n\">Component ES</th><th class=\"n\">Incremental VaR</th></tr>";
            const std::size_t top = std::min(topRows, order.size());
            Sums all, rest;
            for (std::size_t k = 0; k < order.size(); ++k) {
                const StandardPosition& p = f.positions[order[k]];
                all.add(p);
                if (k < top)
                    html += contributionRow(p, k + 1);
                else
                    rest.add(p);
            }
            if (order.size() > top)
                html += sumsRow("other", "other " + count(order.size() - top) + " positions", rest);
            html += sumsRow("totals", "Total", all);
            const bool adds = std::isfinite(all.component), addsES = std::isfinite(all.componentES);
            html += std::string("</table>\n<p class=\"note\">Sorted by the size of the component "
                                "VaR") +
                    (adds ? "; the components add up to the VaR" : "") +
                    (adds && addsES ? " and the component ES to the ES" : "") +
                    ". Volatility: standard deviation of the returns per observation interval. "
                    "Marginal VaR: change of the VaR per unit of value. Incremental VaRs do not "
                    "add up and are left out of the sums. VaR " +
                    amount(f.var) + ", ES " + amount(f.expectedShortfall) + ".</p>\n";
            return html;
        }

        std::string contributionCharts(const StandardFigures& f,
                                       const std::vector<std::size_t>& order,
                                       const std::string& unit) {
            const std::size_t top = std::min(topRows, order.size());
            std::vector<std::string> labels;
            BarSeries component{"component VaR", colour::component, {}};
            BarSeries standalone{"standalone VaR", colour::standalone, {}};
            BarSeries incremental{"incremental VaR", colour::incremental, {}};
            for (std::size_t k = 0; k < top; ++k) {
                const StandardPosition& p = f.positions[order[k]];
                labels.push_back(std::to_string(k + 1) + " " + p.productName);
                component.values.push_back(p.componentVaR);
                standalone.values.push_back(p.standaloneVaR);
                incremental.values.push_back(p.incrementalVaR);
            }
            const std::string what = top < order.size()
                                         ? "the " + std::to_string(top) + " largest contributors"
                                         : "every position";
            const auto defined = [](const BarSeries& b) {
                return std::any_of(b.values.begin(), b.values.end(),
                                   [](double v) { return std::isfinite(v); });
            };
            std::vector<BarSeries> beside{component};
            if (defined(standalone))
                beside.push_back(standalone);
            return "<section><h2>Component and standalone VaR</h2>\n<p class=\"note\">For " + what +
                   ", on one scale.</p>\n" +
                   (defined(standalone)
                        ? std::string()
                        : missing("The standalone VaRs", "the model defines none")) +
                   barChart("bars", labels, beside, "VaR over the holding period (" + unit + ")") +
                   "</section>\n<section><h2>Incremental VaR</h2>\n" +
                   (defined(incremental)
                        ? "<p class=\"note\">The VaR less the VaR without the position, for " +
                              what + ".</p>\n" +
                              barChart("incremental", labels, {incremental},
                                       "incremental VaR over the holding period (" + unit + ")")
                        : missing("The incremental VaRs", "the model defines none")) +
                   "</section>\n";
        }

    }

    namespace {

        std::vector<Marker> distributionMarkers(const StandardFigures& f, double confidence,
                                                const std::string& unit) {
            const std::string level = number(confidence) + " %";
            std::vector<Marker> markers{
                {f.var, "VaR " + level + ": " + amount(f.var) + " " + unit, colour::var}};
            if (std::isfinite(f.expectedShortfall))
                markers.push_back({f.expectedShortfall,
                                   "ES " + level + ": " + amount(f.expectedShortfall) + " " + unit,
                                   colour::es});
            return markers;
        }

        std::string distribution(const ReportSources& s, const StandardFigures& f,
                                 const std::string& unit) {
            const double T = s.calculator.parameters.holdingPeriod;
            const std::string axis =
                "loss over the holding period (" + unit + "); gains are negative";
            std::string html = "<section><h2>Loss distribution</h2>\n";
            if (!std::isfinite(f.var))
                return html + missing("The distribution", "the VaR is not a number") +
                       "</section>\n";
            std::string note;
            if (!std::isfinite(f.expectedShortfall))
                note = missing("The ES marker", "the model defines no expected shortfall");
            if (f.model == Model::historical) {
                if (!s.inputs.value)
                    return html + missing("The histogram", s.inputs.reason) + "</section>\n";
                const std::vector<double> losses = scenarioLosses(*s.inputs.value);
                if (std::none_of(losses.begin(), losses.end(),
                                 [](double l) { return std::isfinite(l); }))
                    return html + missing("The histogram", "no scenario loss is a number") +
                           "</section>\n";
                return html + "<p class=\"note\">The portfolio's loss in each of the " +
                       count(losses.size()) +
                       " historical scenarios, scaled to the holding "
                       "period.</p>\n" +
                       note +
                       histogramChart(
                           losses,
                           distributionMarkers(f, s.calculator.parameters.confidenceLevel, unit),
                           axis) +
                       "</section>\n";
            }
            const double sigma = f.pnlVolatility * std::sqrt(T);
            if (sigma == 0.0)
                return html +
                       missing("The distribution", "the P&L has no variance over the returns") +
                       "</section>\n";
            if (!(sigma > 0.0) || !std::isfinite(sigma))
                return html +
                       missing("The distribution", "the P&L volatility is " +
                                                       amount(f.pnlVolatility) +
                                                       ", not a positive number") +
                       "</section>\n";
            return html +
                   "<p class=\"note\">The normal distribution of the loss over the holding "
                   "period, centred at zero as the measures take it, with the P&amp;L "
                   "volatility scaled by the square root of the holding period (" +
                   amount(sigma) + " " + escape(unit) + ")" +
                   (f.model == Model::cornishFisher
                        ? "; the VaR is the Cornish-Fisher quantile, which corrects the normal one "
                          "for the skewness and kurtosis of the P&amp;L"
                        : "") +
                   ".</p>\n" + note +
                   densityChart(
                       sigma, distributionMarkers(f, s.calculator.parameters.confidenceLevel, unit),
                       axis, "probability density (per " + unit + ")") +
                   "</section>\n";
        }

        std::string correlationSection(const ReportSources& s, const StandardFigures& f,
                                       const std::vector<std::size_t>& order) {
            std::string html = "<section><h2>Correlations</h2>\n";
            const std::size_t k = std::min(topRows, order.size());
            if (!s.inputs.value)
                return html + missing("The heatmap", s.inputs.reason) + "</section>\n";
            const ReturnMatrix& returns = s.inputs.value->returns;
            if (k < 2)
                return html + missing("The heatmap", "it needs two positions or more") +
                       "</section>\n";
            if (returns.observations() < 2 || returns.positions() < f.positions.size())
                return html + missing("The heatmap", "it needs two returns or more per position") +
                       "</section>\n";
            const std::vector<std::size_t> rows(order.begin(),
                                                order.begin() + static_cast<std::ptrdiff_t>(k));
            std::vector<std::string> names;
            for (const std::size_t i : rows)
                names.push_back(f.positions[i].productName);
            const bool ewma = f.covariance == Covariance::ewma && f.lambda;
            return html + "<p class=\"note\">Correlations of the returns of " +
                   (k < order.size() ? "the " + std::to_string(k) + " largest contributors"
                                     : std::string("every position")) +
                   ", numbered as in the contributions table, from the " +
                   (ewma ? "EWMA" : "sample") +
                   " covariance. Grey: a series without variance.</p>\n" +
                   heatmap(names, correlations(returns, rows, ewma ? f.lambda : std::nullopt)) +
                   "</section>\n";
        }

        std::string backtestSection(const Available<Backtest>& b, const std::string& unit) {
            std::string html = "<section><h2>Backtest</h2>\n";
            if (!b.value)
                return html + missing("The backtest", b.reason) + "</section>\n";
            const Backtest& t = *b.value;
            html += "<table id=\"backtest-figures\" class=\"small\">";
            const auto row = [&](const char* name, const std::string& text) {
                html += "<tr>" + cell(name, false) + cell(text) + "</tr>";
            };
            row("Window", count(t.window) + " returns");
            row("Intervals tested", count(t.tests));
            row("Exceptions", count(t.exceptions));
            row("Expected exceptions", amount(t.expectedExceptions));
            row("Kupiec p-value", fmt::format("{:.4f}", t.kupiecPValue));
            row("Zone", t.zone ? "<span class=\"zone-" + escape(*t.zone) + "\">" +
                                     escape(*t.zone) + "</span>"
                               : "none: " + escape(t.zoneReason));
            html += "</table>\n";
            if (t.losses.empty())
                return html + missing("The backtest chart", "no interval was tested") +
                       "</section>\n";
            return html +
                   backtestChart(t.losses, t.vars, "one-interval loss and VaR (" + unit + ")") +
                   "</section>\n";
        }

        std::string standardSections(const ReportSources& s, const std::string& unit) {
            if (!s.standard.value)
                return missing("The standard figures", s.standard.reason);
            const StandardFigures& f = *s.standard.value;
            const std::vector<std::size_t> order = byContribution(f.positions, topRows);
            std::string html = "<section><h2>Contributions</h2>\n";
            html += f.positions.empty()
                        ? missing("The contributions", "the portfolio has no positions")
                        : contributions(f, order, unit);
            html += "</section>\n";
            if (!f.positions.empty())
                html += contributionCharts(f, order, unit);
            html += distribution(s, f, unit);
            html += correlationSection(s, f, order);
            return html;
        }

    }

    std::string htmlReport(const ReportSources& s) {
        const std::string unit = unitOf(currencyCode(s.calculator.parameters.reportingCurrency));
        std::string html =
            "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
        // nothing on the page may reach outside it
        html += "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
                "style-src 'unsafe-inline'\">\n";
        const std::string name = portfolioName(s.calculator);
        html += "<title>VaR report: " + escape(name.empty() ? s.run.document : name) + "</title>\n";
        html += "<style>" + std::string(style) + "tr.totals td{background:" + colour::totals +
                "}</style>\n</head>\n<body>\n";
        html += header(s);
        html += "<section><h2>Summary</h2>\n";
        html += s.standard.value ? standardSummary(*s.standard.value, s.calculator.parameters, unit)
                                 : missing("The standard figures", s.standard.reason);
        html += documentSummary(s.calculator.summary) + "</section>\n";
        if (s.standard.value)
            html += standardSections(s, unit);
        if (s.backtest)
            html += backtestSection(*s.backtest, unit);
        return html + "</body>\n</html>\n";
    }

}
