// The HTML report: one page, no scripts, nothing fetched; the charts are
// inline SVG drawn from the figures of the run.

#include <report/report.hpp>
#include <report/reportcharts.hpp>
#include <report/reportdata.hpp>
#include <report/reportformat.hpp>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#ifndef QUORVEX_VERSION
// Stands in when the build defines no version; the page then ends its "Generated" line with "by
// Quorvex unknown".
#define QUORVEX_VERSION "unknown"
#endif

namespace quorvex::cli {

    using namespace report;

    // The macro is resolved when this source is compiled, so callers elsewhere get this value
    // whatever they define themselves.
    std::string reportVersion() {
        return QUORVEX_VERSION;
    }

    namespace {

        //! the rows of the contributions table and bar charts
        constexpr std::size_t topRows = 25;
        //! the rows of the worst days' table, and the positions named on each
        constexpr std::size_t worstRows = 10, worstLosers = 3;

        // Adjacent literals join with nothing between them, so a piece that breaks inside a
        // selector must carry its own space, as "tr.totals " does before "td:first-child". The ids
        // and classes are a contract with the functions below: renaming "contributions", "worst",
        // "chosen", "missing" or "n" in one place loses the styling silently. A zone gets a
        // background when its name is green, yellow or red; another name keeps just the padding.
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
            "overflow-wrap:anywhere}#worst td:last-child{font-size:11px;overflow-wrap:anywhere}"
            "tr.other td{font-style:italic}tr.other td:first-child,tr.totals "
            "td:first-child{white-space:nowrap}"
            "tr.totals td{font-weight:600;border-top:2px solid #555}"
            "tr.chosen td{font-weight:600;background:#f3f3f3}"
            "span.swatch{display:inline-block;width:10px;height:10px;margin-right:6px}"
            "dl{display:grid;grid-template-columns:max-content auto;gap:2px 16px;margin:0}"
            "dd{margin:0;overflow-wrap:anywhere}.chart{display:block;font-size:11px;max-width:100%;"
            "height:auto}"
            ".chart text{fill:#222}.grid{stroke:#e4e4e4}.axis{stroke:#555}.chart .tick{fill:#555}"
            ".note{color:#555}.missing{color:#7a4b00}section{break-inside:avoid}"
            "details{margin-top:1.4em}summary{font-weight:600;font-size:1.15em;cursor:pointer}"
            "span[class^=zone]{padding:1px 8px;border-radius:3px;font-weight:600}"
            ".zone-green{background:#c8e6c9}.zone-yellow{background:#fff59d}"
            ".zone-red{background:#ef9a9a}"
            "@media print{body{margin:0;max-width:none}h2{break-after:avoid}}";

        // The text goes in as it is, because some callers pass markup such as the zone's span;
        // names, dates and notes from outside must be escaped before they get here. Numbers are
        // the default and get class n, which aligns them right and keeps them on one line.
        std::string cell(const std::string& text, bool number = true) {
            return number ? "<td class=\"n\">" + text + "</td>" : "<td>" + text + "</td>";
        }

        // Takes the place of a table or chart that cannot be shown, so the page is still complete
        // when one figure fails. Both arguments are escaped here: pass plain text, since an entity
        // such as &amp; would be escaped twice.
        std::string missing(const std::string& what, const std::string& reason) {
            return "<p class=\"missing\">" + escape(what) + ": not available (" + escape(reason) +
                   ").</p>\n";
        }

        // Returns plain text; the tables escape it where they insert it. Without a currency the
        // summary's column reads "Amount (amount)".
        std::string unitOf(const std::string& currency) {
            return currency.empty() ? std::string("amount") : currency;
        }

        // The shortest decimal text that reads back as the same double: a lambda of 0.94 prints as
        // 0.94, with no fixed number of digits to cut it short.
        std::string number(double value) {
            return fmt::format(FMT_STRING("{}"), value);
        }

        //! the model's name in the page's words
        std::string modelLabel(Model model, std::optional<double> lambda) {
            // EWMA is not a Model of its own but the parametric model with a lambda, so that case
            // leaves the switch and is decided below. Having no default label lets a compiler warn
            // when Model gains a value that is not handled.
            switch (model) {
                case Model::historical: return "historical";
                case Model::cornishFisher: return "Cornish-Fisher";
                case Model::parametric: break;
            }
            // With lambda 0.94 this gives "EWMA (lambda 0.94)"; without one, "parametric".
            return lambda ? "EWMA (lambda " + number(*lambda) + ")" : std::string("parametric");
        }

        // Returns one of the shared colour constants, not a copy: comparedModels recognises a
        // model by this very pointer when it sorts its rows. The ewma flag matters for the
        // parametric model alone.
        const char* modelColour(Model model, bool ewma) {
            switch (model) {
                case Model::historical: return colour::historical;
                case Model::cornishFisher: return colour::cornishFisher;
                case Model::parametric: break;
            }
            return ewma ? colour::ewma : colour::parametric;
        }

        // The longer wording for the page's header, with the covariance spelled out; tables and
        // chart marks use modelLabel. A lambda is ignored for the historical and Cornish-Fisher
        // models.
        std::string modelText(Model model, std::optional<double> lambda) {
            switch (model) {
                case Model::historical: return "historical simulation";
                case Model::cornishFisher: return "Cornish-Fisher, sample covariance";
                case Model::parametric: break;
            }
            if (lambda)
                return "parametric, EWMA covariance (lambda " + number(*lambda) + ")";
            return "parametric, sample covariance";
        }

        //! the date of return t (newest first), or its number in time order
        std::string observationName(const Inputs& in, std::size_t t) {
            // A series of n + 1 prices gives n returns, so usable dates number one more than the
            // returns, and the last of them, the oldest, names no return. Otherwise the index is
            // turned round: with 250 returns, t = 0 becomes "return 250 of 250" and t = 249
            // "return 1 of 250".
            const std::size_t n = in.returns.observations();
            if (in.dates.size() == n + 1)
                return in.dates[t];
            return "return " + count(n - t) + " of " + count(n);
        }

        std::string header(const ReportSources& s) {
            const Inputs& in = s.inputs;
            const std::string& name = s.files.name;
            std::string html = "<h1>Value-at-Risk report" +
                               (name.empty() ? std::string() : ": " + escape(name)) + "</h1>\n<dl>";
            // Escapes both term and text, so the calls below pass plain strings; the name in the
            // heading does not come through here and is escaped on its own.
            const auto item = [&](const std::string& term, const std::string& text) {
                html += "<dt>" + escape(term) + "</dt><dd>" + escape(text) + "</dd>";
            };
            item("Portfolio", name.empty() ? std::string("(no name given)") : name);
            const std::size_t n = in.returns.observations();
            // An input without a date range keeps the same two entries and says that the dates are
            // missing, rather than dropping them.
            if (const std::optional<DateRange> range = dateRange(in)) {
                item("As of", range->last);
                item("Data", range->first + " to " + range->last + ", " + count(n) +
                                 (n == 1 ? " return" : " returns"));
            } else {
                item("As of", "not known (the input has no dates)");
                item("Data", count(n) + (n == 1 ? " return" : " returns") + ", no dates");
            }
            const StandardOptions& o = s.options;
            // Grows by one phrase for each convention that is set, in the order of the tests
            // below: a historical run with an interpolated quantile reads "historical simulation,
            // interpolated quantile".
            std::string model = modelText(o.model, o.ewmaLambda);
            // the conventions that differ from the defaults
            if (o.covariance == Covariance::shrinkage)
                model += ", shrinkage covariance";
            if (o.returns == Returns::arithmetic)
                model += ", arithmetic returns";
            if (o.mean)
                model += ", mean subtracted";
            if (o.quantile == QuantileRule::interpolated)
                model += ", interpolated quantile";
            if (o.esTail == TailRule::fractional)
                model += ", fractional ES tail";
            if (o.backtestWindow)
                model += "; backtest over windows of " + count(*o.backtestWindow) + " returns";
            // The test period is told only along with a window, as its phrase continues the one
            // before: window 250 and period 100 give "; backtest over windows of 250 returns, the
            // last 100 tests".
            if (o.backtestWindow && o.testPeriod)
                model += ", the last " + count(*o.testPeriod) + " tests";
            item("Model", model);
            // The level is held in percent, 99 and not 0.99; the summary relies on the same scale
            // when it takes the level from 100.
            item("Confidence level", number(in.confidenceLevel) + " %");
            item("Holding period",
                 number(in.holdingPeriod) +
                     (in.holdingPeriod == 1.0 ? " observation interval" : " observation intervals"));
            item("Positions", count(in.values.size()));
            item("Reporting currency", in.currency.empty() ? std::string("none") : in.currency);
            for (const auto& [what, path] : s.files.inputs)
                item(what, path);
            if (s.files.resultDocument)
                item("Result document", *s.files.resultDocument);
            // The time is broken down as UTC, so the same s.time prints the same text whatever the
            // time zone of the machine.
            item("Generated", fmt::format(FMT_STRING("{:%Y-%m-%d %H:%M:%S} UTC by Quorvex {}"),
                                          fmt::gmtime(s.time), reportVersion()));
            return html + "</dl>\n";
        }

        // Figures that a model does not define arrive as values that are not finite. Their rows
        // stay in the table, and the note says why there is no amount, so the table has the same
        // seven rows for every model.
        std::string standardSummary(const StandardFigures& f, const Inputs& in,
                                    const std::string& unit) {
            std::string html = "<table id=\"summary\"><tr><th>Figure</th><th class=\"n\">Amount (" +
                               escape(unit) + ")</th><th>Note</th></tr>";
            // The name is escaped although it is a literal, since "P&L volatility" holds an
            // ampersand; notes are likewise passed as plain text.
            const auto row = [&](const char* name, double value, const std::string& note) {
                html += "<tr>" + cell(escape(name), false) + cell(amount(value)) +
                        cell(escape(note), false) + "</tr>";
            };
            row("VaR", f.var, "over the holding period");
            // The tail is what the confidence level leaves: 97.5 gives 2.5 % of outcomes. Four
            // significant digits hide the rounding of the subtraction, so that 99.9 gives 0.1 and
            // not 0.09999999999999432.
            row("Expected shortfall", f.expectedShortfall,
                std::isfinite(f.expectedShortfall)
                    ? "mean loss in the worst " +
                          fmt::format(FMT_STRING("{:.4g}"), 100.0 - in.confidenceLevel) +
                          " % of outcomes"
                    : "not defined for this model");
            row("Undiversified VaR", f.undiversifiedVaR,
                std::isfinite(f.undiversifiedVaR) ? "sum of the standalone VaRs"
                                                  : "not defined for this model");
            // Three cases: no benefit defined, a benefit set against the undiversified VaR, and a
            // benefit told in words because that VaR is zero or not finite and cannot be divided
            // by. A benefit of 30 on an undiversified VaR of 120 is a ratio of 0.25.
            row("Diversification benefit", f.diversificationBenefit,
                !std::isfinite(f.diversificationBenefit) ? std::string("not defined for this model")
                : std::isfinite(f.undiversifiedVaR) && f.undiversifiedVaR != 0.0
                    ? share(f.diversificationBenefit / f.undiversifiedVaR) +
                          " of the undiversified VaR"
                    : std::string("undiversified VaR less the VaR"));
            row("P&L volatility", f.pnlVolatility, "per observation interval");
            // Square root of time: a holding period of 10 intervals multiplies the volatility of
            // one interval by about 3.162. The loss distribution scales its normal curve in the
            // same way, so the two must change together.
            row("P&L volatility", f.pnlVolatility * std::sqrt(in.holdingPeriod),
                "over the holding period");
            return html + "</table>\n";
        }

    }

    namespace {

        //! One row of the comparison: a model's figures, the chosen one's included.
        struct ComparedModel {
            // A row copies its texts but borrows its figures and backtest through pointers, so
            // rows must not outlive the ReportSources they were made from.
            std::string label;
            // One of the constants that modelColour returns; it paints the swatch and the chart
            // marks, and also identifies the model when the rows are sorted.
            const char* colour;
            const StandardFigures* figures; //!< null when the model failed
            std::string reason;
            const Backtest* backtest; //!< null without a backtest or when it failed
            // Empty when the run has no backtest at all; the table then has no columns for it, so
            // the empty text is not shown.
            std::string backtestReason;
            // True for exactly one row, that of the run's own options.
            bool chosen;
        };

        //! the comparison's rows in a fixed order: parametric, EWMA, historical, Cornish-Fisher
        std::vector<ComparedModel> comparedModels(const ReportSources& s) {
            std::vector<ComparedModel> rows;
            // Brings the two sources to one shape: the chosen run, whose results are held by
            // pointer with a reason, and the compared models, whose results are optional. In both
            // cases a null pointer means not available.
            const auto add = [&](const StandardOptions& o, const StandardFigures* f,
                                 const std::string& reason, const Backtest* b,
                                 const std::string& backtestReason, bool chosen) {
                rows.push_back({modelLabel(o.model, o.ewmaLambda),
                                modelColour(o.model, o.ewmaLambda.has_value()), f, reason, b,
                                backtestReason, chosen});
            };
            // The backtest can be absent on two levels: s.backtest is empty when the run has none,
            // while its value is null when there is one that gave no result, and then the reason
            // goes along. The chosen model is added first, which the stable sort below depends on.
            add(s.options, s.standard.value, s.standard.reason,
                s.backtest ? s.backtest->value : nullptr,
                s.backtest ? s.backtest->reason : std::string(), true);
            // The addresses point into s.compared itself, because m is a reference; looping over
            // copies would leave them dangling.
            for (const ModelFigures& m : s.compared)
                add(m.options, m.figures ? &*m.figures : nullptr, m.reason,
                    m.backtest ? &*m.backtest : nullptr, m.backtestReason, false);
            // Compares addresses, not colour text. That works because each row's colour comes from
            // modelColour, which returns these same constants; a colour built as a new string
            // would fall through to rank 3, the place of Cornish-Fisher.
            const auto rank = [](const ComparedModel& r) {
                if (r.colour == colour::parametric)
                    return 0;
                if (r.colour == colour::ewma)
                    return 1;
                return r.colour == colour::historical ? 2 : 3;
            };
            // Stable, so rows of equal rank keep the order in which they were added: of two EWMA
            // rows with different lambdas, the chosen one stays ahead.
            std::stable_sort(rows.begin(), rows.end(),
                             [&](const auto& a, const auto& b) { return rank(a) < rank(b); });
            return rows;
        }

        std::string comparisonTable(const ReportSources& s, const std::vector<ComparedModel>& rows,
                                    const std::string& unit) {
            // The net sum of the position values, where long and short positions offset each
            // other. It can be zero, and the percent columns then read "n/a" instead of dividing
            // by it: a VaR of 2500 on a value of 100000 is a ratio of 0.025.
            const double value =
                std::accumulate(s.inputs.values.begin(), s.inputs.values.end(), 0.0);
            const auto ofValue = [&](double x) {
                return value != 0.0 ? share(x / value) : std::string("n/a");
            };
            // Decides the number of columns for the header and for the rows alike: the model and
            // four figures, plus two when there is a backtest.
            const bool tested = s.backtest.has_value();
            std::string html =
                "<table id=\"models\"><tr><th>Model</th><th class=\"n\">VaR (" + escape(unit) +
                ")</th><th class=\"n\">ES (" + escape(unit) +
                ")</th><th class=\"n\">VaR %</th><th class=\"n\">ES %</th>" +
                (tested ? "<th class=\"n\">Exceptions</th><th>Zone</th>" : "") + "</tr>";
            for (const ComparedModel& r : rows) {
                html += std::string("<tr class=\"") + (r.chosen ? "chosen" : "model") +
                        "\"><td><span class=\"swatch\" style=\"background:" + r.colour +
                        "\"></span>" + escape(r.label) + (r.chosen ? " (chosen)" : "") + "</td>";
                // A failed model keeps its row with the reason. The name cell is already written,
                // so the message spans the rest: four figures, or six columns with exceptions and
                // zone. The continue skips the backtest as well, since the span has used up its
                // columns.
                if (!r.figures) {
                    html += "<td colspan=\"" + std::to_string(tested ? 6 : 4) +
                            "\" class=\"missing\">not available (" + escape(r.reason) +
                            ")</td></tr>";
                    continue;
                }
                const StandardFigures& f = *r.figures;
                html += cell(amount(f.var)) + cell(amount(f.expectedShortfall)) +
                        cell(ofValue(f.var)) + cell(ofValue(f.expectedShortfall));
                // Figures and backtest fail separately: a model with a VaR but no backtest shows
                // its four amounts and then one message across the last two columns. The zone's
                // name serves both as label and as part of the class that colours it.
                if (tested) {
                    if (r.backtest)
                        html += cell(count(r.backtest->exceptions) + " of " +
                                     count(r.backtest->tests)) +
                                cell(r.backtest->zone
                                         ? "<span class=\"zone-" + escape(*r.backtest->zone) +
                                               "\">" + escape(*r.backtest->zone) + "</span>"
                                         : "none",
                                     false);
                    else
                        html += "<td colspan=\"2\" class=\"missing\">not available (" +
                                escape(r.backtestReason) + ")</td>";
                }
                html += "</tr>";
            }
            return html + "</table>\n";
        }

        // Writes two sections from the same rows, the table and then the loss distribution. The
        // table is already in html when the losses are examined, so the early return below still
        // delivers it.
        std::string comparison(const ReportSources& s, const std::vector<ComparedModel>& rows,
                               const std::string& unit) {
            const Inputs& in = s.inputs;
            std::string html =
                "<section><h2>Models side by side</h2>\n<p class=\"note\">VaR and ES at " +
                escape(number(in.confidenceLevel)) + " % over the holding period, under each model " +
                "on the same returns; VaR % and ES % of the portfolio value" +
                (s.backtest ? "; exceptions and zone of each model's backtest" : "") + ".</p>\n" +
                comparisonTable(s, rows, unit) + "</section>\n";

            // the distribution with every model's VaR and ES
            html += "<section><h2>Loss distribution</h2>\n";
            // Null when the run's own model failed. The chart is drawn all the same, with the
            // marks of the models that have figures.
            const StandardFigures* chosen = s.standard.value;
            const std::vector<double> losses = scenarioLosses(in);
            // One finite loss is enough to go on; the chart is replaced by a message when the list
            // is empty or holds nothing finite.
            if (losses.empty() || std::none_of(losses.begin(), losses.end(),
                                               [](double l) { return std::isfinite(l); }))
                return html + missing("The distribution", "no scenario loss is a number") +
                       "</section>\n";
            // The spread of the fitted normal comes from the chosen model's volatility, scaled as
            // in the summary. NaN stands for not known and makes every "sigma > 0.0" below false.
            const double sigma = chosen ? chosen->pnlVolatility * std::sqrt(in.holdingPeriod)
                                        : std::nan("");
            std::vector<Marker> markers;
            // Two passes over the rows put the chosen model's marks at the front of the list,
            // followed by the others in the order of the table.
            for (const bool first : {true, false})
                for (const ComparedModel& r : rows)
                    if (r.figures && r.chosen == first) {
                        markers.push_back({r.figures->var, r.label + " VaR", r.colour, false,
                                           r.chosen});
                        // A model without a defined ES gets its VaR mark alone. The last two
                        // fields are the dashed line, set for the ES, and the thicker line, set
                        // for the chosen model.
                        if (std::isfinite(r.figures->expectedShortfall))
                            markers.push_back({r.figures->expectedShortfall, r.label + " ES",
                                               r.colour, true, r.chosen});
                    }
            std::string note =
                "<p class=\"note\">The portfolio's loss in each of the " + count(losses.size()) +
                " historical scenarios, scaled to the holding period by the square root of its "
                "length as the models scale it";
            if (sigma > 0.0 && std::isfinite(sigma))
                note += ", with the normal distribution that the parametric model fits over it "
                        "(zero mean, standard deviation " +
                        amount(sigma) + " " + escape(unit) + ")";
            note += ". Solid lines: each model's VaR; dashed: its ES; the thicker lines are the "
                    "chosen model's.";
            // This text is added to the page directly, so its ampersand is written as an entity,
            // unlike the texts passed to missing() just below.
            if (chosen && chosen->model == Model::cornishFisher)
                note += " The Cornish-Fisher VaR corrects the normal quantile for the skewness "
                        "and kurtosis of the P&amp;L.";
            note += "</p>\n";
            // Written as a negation so that NaN is caught together with zero; "sigma <= 0.0" would
            // let NaN through. The inner test then tells the two apart: zero means no variance,
            // anything else here not known.
            if (!(sigma > 0.0))
                note += missing("The fitted normal", sigma == 0.0
                                                         ? "the P&L has no variance over the returns"
                                                         : "the P&L volatility is not known");
            // The chart follows even when no normal could be fitted; it still shows the losses and
            // the marks.
            return html + note +
                   distributionChart(losses, sigma, markers,
                                     "loss over the holding period (" + unit +
                                         "); gains are negative") +
                   "</section>\n";
        }

        std::string worstDaysSection(const ReportSources& s, const std::string& unit) {
            const Inputs& in = s.inputs;
            std::string html = "<section><h2>Worst days</h2>\n";
            // Returns at most ten days, fewer for a short run, which is why the sentence below
            // counts the list and does not print worstRows.
            const std::vector<WorstDay> days = worstDays(in, worstRows, worstLosers);
            if (days.empty())
                return html + missing("The worst days", "the run has no returns") + "</section>\n";
            const double value = std::accumulate(in.values.begin(), in.values.end(), 0.0);
            // The same test as in observationName, so the column is headed "Date" exactly when its
            // cells hold dates.
            const bool dated = in.dates.size() == in.returns.observations() + 1;
            html += "<p class=\"note\">The " + count(days.size()) +
                    " largest losses of the portfolio over one observation interval, in " +
                    escape(unit) + ", with the " + std::to_string(worstLosers) +
                    " positions that lost most on each.</p>\n"
                    "<table id=\"worst\" class=\"small\"><tr><th class=\"n\">#</th><th>" +
                    (dated ? "Date" : "Return") +
                    "</th><th class=\"n\">Loss</th><th class=\"n\">% of value</th>"
                    "<th>Largest losses of positions</th></tr>";
            for (std::size_t k = 0; k < days.size(); ++k) {
                const WorstDay& d = days[k];
                std::string losers;
                // Each entry pairs a position's index, used to look up in.names, with its loss.
                // They are joined into one cell as "A 120; B 80"; on a day without losing
                // positions the text stays empty and the cell says so.
                for (const auto& [i, loss] : d.losers)
                    losers += (losers.empty() ? "" : "; ") + escape(in.names[i]) + " " +
                              amount(loss);
                html += "<tr class=\"day\">" + cell(std::to_string(k + 1)) +
                        cell(escape(observationName(in, d.observation)), false) +
                        cell(amount(d.loss)) +
                        cell(value != 0.0 ? share(d.loss / value) : std::string("n/a")) +
                        cell(losers.empty() ? std::string("no position lost") : losers, false) +
                        "</tr>";
            }
            return html + "</table>\n</section>\n";
        }

    }

    namespace {

        //! sums over a set of positions of the figures that add up
        struct Sums {
            // Sums start at zero, so an empty set gives zeros. A NaN in one position carries into
            // the sum, and contributions() uses this to see whether the components add up.
            // Volatility, marginal VaR and incremental VaR are left out because they are not
            // additive.
            double value = 0, standalone = 0, component = 0, share = 0, componentES = 0;
            void add(const StandardPosition& p) {
                value += p.value;
                standalone += p.standaloneVaR;
                component += p.componentVaR;
                share += p.componentShare;
                componentES += p.componentES;
            }
        };

        // Ten cells in the order of the header in contributions(); a column added or moved there
        // has to follow here and in sumsRow. The rank counts from 1.
        std::string contributionRow(const StandardPosition& p, std::size_t rank) {
            return "<tr class=\"position\">" + cell(std::to_string(rank)) +
                   cell(escape(p.productName), false) + cell(amount(p.value)) +
                   cell(share(p.volatility)) + cell(amount(p.standaloneVaR)) +
                   cell(share(p.marginalVaR)) + cell(amount(p.componentVaR)) +
                   cell(share(p.componentShare)) + cell(amount(p.componentES)) +
                   cell(amount(p.incrementalVaR)) + "</tr>";
        }

        // The label spans the number and position columns, and empty cells stand under volatility,
        // marginal VaR and incremental VaR, so that the ten columns still line up. The label is
        // not escaped: the callers build it from fixed words and a count.
        std::string sumsRow(const char* cls, const std::string& label, const Sums& s) {
            return std::string("<tr class=\"") + cls + "\"><td colspan=\"2\">" + label + "</td>" +
                   cell(amount(s.value)) + cell("") + cell(amount(s.standalone)) + cell("") +
                   cell(amount(s.component)) + cell(share(s.share)) + cell(amount(s.componentES)) +
                   cell("") + "</tr>";
        }

        // The order holds indexes into f.positions, largest contribution first, and the rows
        // follow it. The loop runs through the whole of it, past the rows shown, so that the total
        // covers the positions behind the "other" row too.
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
            // With 30 positions, 25 get a row, the last 5 go into "other 5 positions", and the
            // total covers all 30. With 25 or fewer, rest stays empty and its row is left out.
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
            // The sentence that components add up is written only when the sums are finite, since
            // one undefined component makes its total undefined. The ES is mentioned only if both
            // sums are finite, because its words continue the VaR's clause.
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

        // Takes the same order and the same cut as the table, so that bar "3 ..." is the position
        // in row 3 there. Unlike the table it draws no bar for the remaining positions.
        std::string contributionCharts(const StandardFigures& f,
                                       const std::vector<std::size_t>& order,
                                       const std::string& unit) {
            const std::size_t top = std::min(topRows, order.size());
            std::vector<std::string> labels;
            BarSeries component{"component VaR", colour::component, {}};
            BarSeries standalone{"standalone VaR", colour::standalone, {}};
            BarSeries incremental{"incremental VaR", colour::incremental, {}};
            // One label and one value per series are added in each step, which keeps the lists
            // equally long; a bar finds its label by index.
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
            // A single finite value makes a series worth drawing. One without any is what a model
            // gives when it does not define the figure, and a message then replaces it.
            const auto defined = [](const BarSeries& b) {
                return std::any_of(b.values.begin(), b.values.end(),
                                   [](double v) { return std::isfinite(v); });
            };
            // The component VaR is drawn in any case; the standalone bars join it on one scale
            // when defined. Otherwise the message comes first and the chart below it shows the
            // components alone.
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

        std::string correlationSection(const ReportSources& s, const StandardFigures& f,
                                       const std::vector<std::size_t>& order) {
            std::string html = "<section><h2>Correlations</h2>\n";
            const std::size_t k = std::min(topRows, order.size());
            const ReturnMatrix& returns = s.inputs.returns;
            // A correlation needs a pair, so a portfolio with one position, or none, gets a
            // message instead of a heatmap.
            if (k < 2)
                return html + missing("The heatmap", "it needs two positions or more") +
                       "</section>\n";
            // One return gives no variance to divide by. The second test protects the lookup
            // below: the indexes in order count positions of the figures but are used as rows of
            // the return matrix, which must therefore have at least as many.
            if (returns.observations() < 2 || returns.positions() < f.positions.size())
                return html + missing("The heatmap", "it needs two returns or more per position") +
                       "</section>\n";
            // The first k indexes in contribution order; names and correlations are both built
            // from this list, so rows and labels of the heatmap match.
            const std::vector<std::size_t> rows(order.begin(),
                                                order.begin() + static_cast<std::ptrdiff_t>(k));
            std::vector<std::string> names;
            for (const std::size_t i : rows)
                names.push_back(f.positions[i].productName);
            // The weighted correlations need both the EWMA covariance and its lambda. In other
            // cases, shrinkage included, no lambda is passed on and the text says "sample".
            const bool ewma = f.covariance == Covariance::ewma && f.lambda;
            return html + "<p class=\"note\">The correlation of the returns of " +
                   (k < order.size() ? "the " + std::to_string(k) + " positions of the " +
                                           count(order.size()) +
                                           " with the largest component VaR, by its size"
                                     : std::string("every position")) +
                   ", numbered as in the contributions table, from the " +
                   (ewma ? "EWMA" : "sample") +
                   " covariance; each cell gives its value. Grey: a series without "
                   "variance.</p>\n" +
                   heatmap(names, correlations(returns, rows, ewma ? f.lambda : std::nullopt)) +
                   "</section>\n";
        }

        std::string backtestSection(const ReportSources& s, const char* lineColour,
                                    const std::string& unit) {
            // The caller must have checked that the run has a backtest, as htmlReport does; the
            // optional is read here without a test. Its value may still be null, and the section
            // then shows the reason.
            const Available<Backtest>& b = *s.backtest;
            std::string html = "<section><h2>Backtest</h2>\n";
            if (!b.value)
                return html + missing("The backtest", b.reason) + "</section>\n";
            const Backtest& t = *b.value;
            html += "<table id=\"backtest-figures\" class=\"small\">";
            // Neither argument is escaped, since the zone's row passes markup; dates, zone names
            // and reasons are escaped at the calls.
            const auto row = [&](const char* name, const std::string& text) {
                html += "<tr>" + cell(name, false) + cell(text) + "</tr>";
            };
            row("Window", count(t.window) + " returns");
            row("Intervals tested", count(t.tests));
            // The dates are used only when there is one per test, so first and last are the true
            // ends of the period. The test for more than zero keeps front() and back() off an
            // empty list, which would also match zero tests.
            if (t.dates.size() == t.tests && t.tests > 0)
                row("Tested", escape(t.dates.front()) + " to " + escape(t.dates.back()));
            row("Exceptions", count(t.exceptions));
            row("Expected exceptions", amount(t.expectedExceptions));
            row("Kupiec p-value", fmt::format(FMT_STRING("{:.4f}"), t.kupiecPValue));
            // A likelihood ratio that could not be computed has a statistic that is not finite; it
            // is shown as "n/a" rather than as a p-value without meaning.
            const auto test = [](const LikelihoodRatio& lr) {
                return std::isfinite(lr.statistic)
                           ? fmt::format(FMT_STRING("{:.4f} (statistic {:.3f})"), lr.pValue,
                                         lr.statistic)
                           : std::string("n/a");
            };
            row("Christoffersen independence p-value", test(t.independence));
            row("Christoffersen conditional coverage p-value", test(t.conditionalCoverage));
            row("Zone", t.zone ? "<span class=\"zone-" + escape(*t.zone) + "\">" +
                                     escape(*t.zone) + "</span>"
                               : "none: " + escape(t.zoneReason));
            html += "</table>\n";
            // The table of figures is kept and only the chart gives way to a message when there
            // are no losses to draw.
            if (t.losses.empty())
                return html + missing("The backtest chart", "no interval was tested") +
                       "</section>\n";
            // The line has the colour of the chosen model, the same as its swatch and marks in the
            // comparison, so it can be recognised across charts.
            return html +
                   backtestChart(t.losses, t.vars, t.dates,
                                 "one-interval loss and VaR (" + unit + ")", lineColour) +
                   "</section>\n";
        }

        //! what each figure of the result document is, against the standard figures
        std::string legacyFigures(const ReportSources& s, const std::string& unit) {
            // The details element starts closed, so a reader meets the standard figures first and
            // opens these on purpose. Both ways out of the function close it; otherwise the rest
            // of the page would be folded into it.
            std::string html =
                "<details id=\"legacy\"><summary>The result document's figures</summary>\n";
            if (!s.results.value)
                return html + missing("The result document's figures", s.results.reason) +
                       "</details>\n";
            const ResultSummary& r = s.results.value->summary;
            html += "<p class=\"note\">The nine figures of the result document, as magnitudes "
                    "in " +
                    escape(unit) +
                    " and percent of the portfolio value, computed as the document has always "
                    "computed them: from the mean return and the sum of the positions' "
                    "deviations, most without the holding period, so they are not the standard "
                    "figures above.</p>\n<table id=\"document\" class=\"small\"><tr><th>Figure</th>"
                    "<th class=\"n\">Value</th><th>How it differs</th></tr>";
            // Tag and note are inserted without escaping, so the literals passed below must stay
            // free of markup characters; a note with an ampersand would need an entity.
            const auto row = [&](const char* tag, const std::string& text, const char* note) {
                html += "<tr>" + cell(tag, false) + cell(text) + cell(note, false) + "</tr>";
            };
            // The sign is dropped, as the paragraph above the table promises magnitudes: a figure
            // held as -1200 is shown as 1200. The percentages are treated likewise.
            const auto money = [](double v) { return amount(std::abs(v)); };
            const auto pct = [](double v) { return percent(std::abs(v)); };
            row("PortfolioValue", money(r.portfolioValue), "the sum of the position values");
            row("VaR", money(r.var), "equal to the standard parametric VaR, rounded");
            row("VaRPercent", pct(r.varPercent), "the VaR as a percentage of the value");
            row("ExpectedLoss", money(r.expectedLoss),
                "the mean return of one interval times the value, as a magnitude");
            row("ExpectedLossPercent", pct(r.expectedLossPercent), "the same in percent");
            row("UndiversifiedVaR", money(r.undiversifiedVaR),
                "the mean less one summed deviation: no quantile, no holding period");
            row("DiversificationBenefit", pct(r.diversificationBenefit),
                "the magnitude of the figure above in percent, not a difference of VaRs");
            row("ExpectedShortfall", money(r.expectedShortfall),
                "the normal ES on the summed deviations, without the holding period; it can "
                "fall below the VaR");
            row("ExpectedShortfallPercent", pct(r.expectedShortfallPercent),
                "the same in percent");
            return html + "</table>\n</details>\n";
        }

    }

    // Builds the whole page in one string from top to bottom, each helper returning finished
    // markup that is appended in reading order. A result that is not available does not stop the
    // page: its place is taken by a message, or its sections are left out.
    std::string htmlReport(const ReportSources& s) {
        const std::string unit = unitOf(s.inputs.currency);
        std::string html =
            "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
        // nothing on the page may reach outside it
        html += "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
                "style-src 'unsafe-inline'\">\n";
        // Falls back from the name given to the path of the first input, and to "a run" when there
        // is neither; front() is reached only if the list is not empty.
        const std::string title = !s.files.name.empty()    ? s.files.name
                                  : !s.files.inputs.empty() ? s.files.inputs.front().second
                                                            : std::string("a run");
        html += "<title>VaR report: " + escape(title) + "</title>\n";
        // The background of the total rows is added as a last rule because it comes from a colour
        // constant, which the fixed literal cannot contain.
        html += "<style>" + std::string(style) + "tr.totals td{background:" + colour::totals +
                "}</style>\n</head>\n<body>\n";
        html += header(s);
        html += "<section><h2>Summary</h2>\n";
        html += s.standard.value ? standardSummary(*s.standard.value, s.inputs, unit)
                                 : missing("The standard figures", s.standard.reason);
        html += "</section>\n";
        // Built once and passed on, so the table and the chart's marks show the same models in the
        // same order.
        const std::vector<ComparedModel> rows = comparedModels(s);
        html += comparison(s, rows, unit);
        html += worstDaysSection(s, unit);
        // Without the standard figures the contributions, their charts and the correlations are
        // left out entirely; the summary above has already given the reason.
        if (const StandardFigures* f = s.standard.value) {
            // One order for the table, the bar charts and the heatmap, so a position keeps its
            // number in all three. Sorting separately could break ties differently and make the
            // numbers disagree.
            const std::vector<std::size_t> order = byContribution(f->positions, topRows);
            html += "<section><h2>Contributions</h2>\n";
            html += f->positions.empty()
                        ? missing("The contributions", "the portfolio has no positions")
                        : contributions(*f, order, unit);
            html += "</section>\n";
            // Skipped for an empty portfolio, where the charts would have no bars; the message
            // above covers that case. The correlations need no such test, since that section
            // writes its own message for fewer than two positions.
            if (!f->positions.empty())
                html += contributionCharts(*f, order, unit);
            html += correlationSection(s, *f, order);
        }
        // This test is what allows backtestSection to read the optional directly. The colour is
        // worked out from the run's own options, just as for the chosen row of the comparison.
        if (s.backtest)
            html += backtestSection(
                s, modelColour(s.options.model, s.options.ewmaLambda.has_value()), unit);
        html += legacyFigures(s, unit);
        return html + "</body>\n</html>\n";
    }

}
