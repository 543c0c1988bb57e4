/*
 * Turns one "rates" command line into a VaR analysis of a bond book and writes the result as a
 * text summary, JSON or both. ratesCommand drives the run: CLI11 fills a RatesOptions,
 * checkOptions judges the combination, requestOf loads the input files into a request, and the
 * rates library reads the book and computes the figures. The order matters, because requestOf
 * relies on choices that checkOptions has already narrowed down. Usage problems end the run with
 * status 2 before the inputs are loaded, while exceptions from loading, analysis or writing end it
 * with status 1.
 */
#include "rates.hpp"
#include "usage.hpp"

#include <files/files.hpp>
#include <json/rates.hpp>
#include <report/reportformat.hpp>
#include <sections/ratescsv.hpp>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <iostream>
#include <new>
#include <optional>

namespace quorvex::cli {

    namespace {

        // Holds the option values as parsed. The defaults set here apply when an option is absent,
        // so they must agree with the defaults quoted in the help texts of ratesCommand. An empty
        // string stands for an option without a value.
        struct RatesOptions {
            std::string asOf, curve, bonds, nodes, history, covariance, currency;
            std::string buckets = "fixed";
            // The shift is a relative move, the confidence is in percent and the horizon counts
            // history intervals. The 0.0 of ewma is not a valid decay, so the code asks
            // app.count("--ewma") whether one was given instead of looking at the value.
            double shift = 1e-4, confidence = 99.0, horizon = 1.0, ewma = 0.0;
            bool extrapolate = false, strict = false, quiet = false;
            std::string json, output;
        };

        // Returns the status as well as printing, so a caller can report a problem and end the run
        // with a single return statement.
        int usage(const std::string& message) {
            std::cerr << "quorvex-var rates: " << message << "\n"
                      << "Try 'quorvex-var rates --help'.\n";
            return 2;
        }

        // Reads the option back as text, so a message quotes what was typed and not a number
        // reformatted from a double. The name must be one registered on the app, since CLI11
        // throws for an unknown one.
        std::string optionValue(const CLI::App& app, const char* name) {
            return app[name]->as<std::string>();
        }

        // options that cannot go together, or are missing; nothing when all is well
        UsageCheck checkOptions(const CLI::App& app, const RatesOptions& o) {
            // The four required options are checked here and not through CLI11, so an option given
            // with an empty value gets the same message as one left out. The first one missing, in
            // this order, is the one reported.
            for (const char* name : {"--as-of", "--curve", "--bonds", "--nodes"})
                if (app.count(name) == 0 || optionValue(app, name).empty())
                    return UsageError{std::string("give ") + name};
            // Both results are thrown away: the parsers run only for their exceptions, so that a
            // malformed date or node list counts as a usage error with status 2 and not as a
            // failed analysis with status 1.
            try {
                rates::parseIsoDate(o.asOf, "--as-of");
                rates::parseTenors(o.nodes, "--nodes");
            } catch (const std::exception& e) {
                return UsageError{e.what()};
            }
            const bool history = app.count("--history") > 0, given = app.count("--covariance") > 0;
            // Equal flags mean both or neither, and either way the source of the covariance is
            // undecided. The message then depends on which of the two cases it is.
            if (history == given)
                return UsageError{history ? "give --history or --covariance, not both"
                                          : "give --history (node rates by date) or --covariance"};
            if (app.count("--ewma") > 0 && !history)
                return UsageError{"--ewma weights a --history; it cannot go with --covariance"};
            // The range is tested in the negated form so that a NaN, which fails both comparisons,
            // is refused too. The count is needed because the default of 0.0 would not pass.
            if (app.count("--ewma") > 0 && !(o.ewma > 0.0 && o.ewma < 1.0))
                return UsageError{"--ewma needs a decay between 0 and 1, not " +
                                  optionValue(app, "--ewma")};
            if (o.buckets != "fixed" && o.buckets != "flat")
                return UsageError{"--buckets must be fixed or flat, not '" + o.buckets + "'"};
            // Catches a level typed as a fraction: 0.95 is answered with the advice to give 95.
            // This has to come before the range check below, which would accept 0.95 as a level of
            // 0.95 percent.
            if (app.count("--confidence") > 0 && o.confidence > 0.0 && o.confidence <= 1.0)
                return UsageError{
                    fmt::format(FMT_STRING("--confidence {} looks like a fraction: give {}"),
                                optionValue(app, "--confidence"), o.confidence * 100.0)};
            if (!(o.confidence > 0.0 && o.confidence < 100.0))
                return UsageError{
                    "--confidence needs a percent above 0 and below 100 (99 for 99 %)"};
            // Infinity is greater than zero, so finiteness needs its own test; NaN already fails
            // the comparison.
            if (!(o.horizon > 0.0 && std::isfinite(o.horizon)))
                return UsageError{"--horizon needs a positive number of observation intervals"};
            // A negative shift is accepted; only zero, infinities and NaN are refused.
            if (!(std::isfinite(o.shift) && o.shift != 0.0))
                return UsageError{"--shift needs a finite number other than 0, not " +
                                  optionValue(app, "--shift")};
            // Collects pointers to the input paths held in the options. The curve and the bonds
            // are known to be non-empty from the first check, while the history and the covariance
            // join only when they have a path.
            std::vector<const std::string*> inputs{&o.curve, &o.bonds};
            for (const std::string* input : {&o.history, &o.covariance})
                if (!input->empty())
                    inputs.push_back(input);
            // Compares each output that was given with each input, so that writing the results
            // cannot replace a file the run reads from.
            for (const std::string* output : {&o.json, &o.output}) {
                if (output->empty())
                    continue;
                for (const std::string* input : inputs)
                    if (overwritesInput(*output, *input))
                        return UsageError{"'" + shown(*output) + "' is an input file"};
            }
            // Compares identities and not the spelled paths, because two different spellings can
            // name one file.
            if (!o.json.empty() && !o.output.empty() &&
                outputIdentity(o.json) == outputIdentity(o.output))
                return UsageError{"--json and -o name the same file"};
            return std::nullopt;
        }

        // Pairs the contents of a file with its display name, which later appears in the summary
        // heading and in the sources of the JSON.
        rates::InputText input(const std::string& path) {
            return rates::InputText{shown(path), readInput(path)};
        }

        // Builds the request from options that checkOptions has passed, reading each input file on
        // the way. An exception from a read passes through to ratesCommand, which reports it with
        // status 1.
        rates::RatesRequest requestOf(const CLI::App& app, const RatesOptions& o) {
            rates::RatesRequest r;
            r.asOf = o.asOf;
            r.curve = input(o.curve);
            r.bonds = input(o.bonds);
            r.nodes = o.nodes;
            // Without a path the member stays unset, and ratesCommand later tests it to decide
            // which sources the JSON names.
            if (!o.history.empty())
                r.history = input(o.history);
            if (!o.covariance.empty())
                r.covariance = input(o.covariance);
            // Passed on only when typed, so that the 0.0 default is not taken for a decay and the
            // sample covariance stays the default.
            if (app.count("--ewma") > 0)
                r.ewma = o.ewma;
            r.currency = o.currency;
            rates::RatesSettings& s = r.settings;
            s.shift = o.shift;
            s.confidence = o.confidence;
            s.horizon = o.horizon;
            // Everything other than "flat" becomes fixed, which is right only because checkOptions
            // has already refused other words.
            s.buckets = o.buckets == "flat" ? rates::Buckets::flat : rates::Buckets::fixed;
            s.extrapolate = o.extrapolate;
            s.strict = o.strict;
            return r;
        }

        // The inner braces take the precision from the second argument, so fixed(2.5, 4) gives
        // "2.5000".
        std::string fixed(double value, int decimals) {
            return fmt::format(FMT_STRING("{:.{}f}"), value, decimals);
        }

    }

    // Builds the whole text in memory and writes nothing itself, leaving the destination to the
    // caller. The column widths are minimums: a longer name or amount pushes its row wider and is
    // not cut.
    std::string ratesSummary(const rates::RatesFigures& f, const std::string& bonds) {
        using report::amount;
        const std::string code = f.currency.empty() ? std::string() : f.currency.code();
        std::string out = fmt::format(FMT_STRING("Rates VaR of {} on {}, in {}\n"), bonds,
                                      rates::isoDate(f.asOf), code);
        // The lambda is dereferenced only for the method "ewma", so figures carrying that method
        // must also carry a lambda. A method other than "given" and "ewma" is described as a
        // sample covariance.
        const rates::NodeCovariance& c = f.covariance;
        const std::string covariance =
            c.method == "given" ? std::string("given covariance")
            : c.method == "ewma"
                ? fmt::format(FMT_STRING("EWMA covariance (lambda {}) of {} moves"), *c.lambda,
                              c.observations)
                : fmt::format(FMT_STRING("sample covariance of {} moves"), c.observations);
        out += fmt::format(FMT_STRING("{} buckets, {}, horizon {} interval{}\n\n"),
                           rates::bucketsName(f.settings.buckets), covariance, f.settings.horizon,
                           f.settings.horizon == 1.0 ? "" : "s");
        out += fmt::format(FMT_STRING("value on the market curve  {:>16}\n"), amount(f.value));
        out += fmt::format(FMT_STRING("value on the node curve    {:>16}   gap {}\n"),
                           amount(f.nodeValue), amount(f.gap));
        // The label is formatted first and then padded as one piece to 27 characters, the length
        // of the two fixed labels above, so the VaR lines up under both values whatever the
        // confidence level.
        out += fmt::format(FMT_STRING("{:<27}{:>16}   undiversified {}\n\n"),
                           fmt::format(FMT_STRING("VaR at {} %"), f.settings.confidence),
                           amount(f.var), amount(f.undiversifiedVaR));
        out += fmt::format(FMT_STRING("{:<6}{:<12}{:>8}{:>9}{:>16}{:>15}{:>12}{:>15}\n"), "node",
                           "date", "time", "rate", "sensitivity", "key-rate DV01", "volatility",
                           "component VaR");
        // Rates and volatilities are fractions, so 0.025 prints as 2.5000%. Their fields are one
        // narrower than in the header because the percent sign takes the last place; a change to
        // one width needs the other changed too.
        for (const rates::NodeFigures& n : f.nodes)
            out +=
                fmt::format(FMT_STRING("{:<6}{:<12}{:>8}{:>8}%{:>16}{:>15}{:>11}%{:>15}\n"),
                            n.tenor.text, rates::isoDate(n.date), fixed(n.time, 4),
                            fixed(100.0 * n.rate, 4), amount(n.sensitivity), amount(n.keyRateDV01),
                            fixed(100.0 * n.volatility, 4), amount(n.componentVaR));
        out += fmt::format(FMT_STRING("\n{:<16}{:>16}{:>16}{:>16}{:>16}{:>10}\n"), "bond", "value",
                           "node value", "standalone VaR", "component VaR", "captured");
        // The captured share is optional and is dereferenced only when present; a bond without one
        // shows "n/a".
        for (const rates::BondFigures& b : f.bonds)
            out += fmt::format(FMT_STRING("{:<16}{:>16}{:>16}{:>16}{:>16}{:>11}\n"), b.name,
                               amount(b.value), amount(b.nodeValue), amount(b.standaloneVaR),
                               amount(b.componentVaR),
                               b.captured ? fixed(100.0 * *b.captured, 2) + " %" : "n/a");
        return out;
    }

    // Parses, checks, computes and then writes, returning 0, 1 or 2 as the footer describes. CLI11
    // treats argv[0] as the program name and starts reading at argv[1].
    int ratesCommand(int argc, char** argv) {
        RatesOptions o;
        CLI::App app("Computes the VaR of a bond book over the risk-metric nodes of its curve.",
                     "quorvex-var rates");
        // Keeps an argument that starts with a slash, such as an absolute path, from being read as
        // an option on Windows.
        app.allow_windows_style_options(false);
        app.set_help_flag("-h,--help", "show this text; e.g. quorvex-var rates --help");
        // None of the options is marked as required in CLI11; checkOptions reports the missing
        // ones in its own words.
        app.add_option("--as-of", o.asOf, "the valuation date, YYYY-MM-DD; e.g. --as-of 2025-03-17")
            ->type_name("DATE");
        app.add_option("--curve", o.curve,
                       "zero rates by tenor: columns tenor,rate[,currency]; decimals, continuous,\n"
                       "Actual/365 Fixed on TARGET, linear in the rate; e.g. --curve curve.csv")
            ->type_name("FILE");
        app.add_option("--bonds", o.bonds,
                       "the book: columns name,notional,coupon,maturity,frequency[,issue]\n"
                       "[,currency]; coupon in percent, frequency annual, semiannual,\n"
                       "quarterly or zero; e.g. --bonds bonds.csv")
            ->type_name("FILE");
        app.add_option("--nodes", o.nodes, "the risk-metric nodes; e.g. --nodes 1Y,2Y,5Y,10Y")
            ->type_name("LIST");
        app.add_option("--shift", o.shift,
                       "the relative move of a node's discount factor (default: 1e-4)")
            ->type_name("X");
        app.add_option("--history", o.history,
                       "node zero rates by date, oldest first: columns date and the node\n"
                       "tenors; e.g. --history history.csv")
            ->type_name("FILE");
        app.add_option("--ewma", o.ewma,
                       "EWMA covariance of the history with this decay (0 < LAMBDA < 1)\n"
                       "instead of the sample covariance; e.g. --ewma 0.94")
            ->type_name("LAMBDA");
        app.add_option("--covariance", o.covariance,
                       "the covariance of the node moves per interval instead of a history:\n"
                       "a header of tenors, then a row per tenor; e.g. --covariance cov.csv")
            ->type_name("FILE");
        app.add_option("--horizon", o.horizon,
                       "the VaR's horizon in history intervals (default: 1); e.g. --horizon 10")
            ->type_name("T");
        app.add_option("--confidence", o.confidence,
                       "confidence level in percent (default: 99); e.g. --confidence 95")
            ->type_name("PERCENT");
        app.add_option("--currency", o.currency,
                       "the VaR's currency, which must be the curve's and the bonds'\n"
                       "(default: the curve's); e.g. --currency EUR")
            ->type_name("CODE");
        app.add_option("--buckets", o.buckets,
                       "fixed (default): the rates outside the nodes do not move; flat: the\n"
                       "end nodes' moves extend flat beyond them; e.g. --buckets flat")
            ->type_name("fixed|flat");
        app.add_flag("--extrapolate", o.extrapolate,
                     "price cash flows past the curve's last tenor at its flat rate");
        app.add_flag("--strict", o.strict, "fail on any warning, writing nothing");
        app.add_flag("-q,--quiet", o.quiet, "print no warnings");
        app.add_option("--json", o.json,
                       "also write the figures as JSON to FILE; e.g. --json rates.json")
            ->type_name("FILE");
        app.add_option("-o,--output", o.output,
                       "write the summary to FILE instead of standard output")
            ->type_name("FILE");
        app.footer(
            "Example:\n"
            "  quorvex-var rates --as-of 2025-03-17 --curve curve.csv --bonds bonds.csv \\\n"
            "      --nodes 1Y,2Y,5Y,10Y --history history.csv --horizon 10 --json rates.json\n"
            "The summary goes to standard output unless -o names a file or the JSON goes\n"
            "there (--json -). Exit status: 0 success, 1 the input was refused or a file\n"
            "could not be read or written, 2 usage error.");
        // Lets the last of a repeated option win, so "--horizon 1 --horizon 10" gives 10 where
        // CLI11 would otherwise refuse the repeat. Flags take no value, have a type size of 0 and
        // are skipped. The loop must follow the last add_option, as it reaches only options
        // already added.
        for (CLI::Option* option : app.get_options())
            if (option->get_type_size() > 0)
                option->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
        try {
            app.parse(argc, argv);
        } catch (const CLI::CallForHelp&) {
            // Help arrives as an exception that is itself a kind of ParseError, so its handler
            // must stand first; otherwise asking for help would end as a usage error.
            return showOnStandardOutput(app.help());
        } catch (const CLI::ParseError& e) {
            return usage(e.what());
        }
        if (const UsageCheck problem = checkOptions(app, o))
            return usage(problem->reason);

        try {
            const rates::RatesRequest request = requestOf(app, o);
            const rates::RatesFigures figures = rates::analyse(rates::readBook(request));
            // Warnings go to standard error, which keeps them out of a summary or JSON sent to
            // standard output.
            if (!o.quiet)
                for (const std::string& warning : figures.warnings)
                    std::cerr << "quorvex-var: warning: " << warning << "\n";
            // Gathers the outputs and commits them together at the end, so a failure while
            // computing or formatting ends the run before commit is reached.
            OutputSet outputs;
            if (!o.json.empty()) {
                rates::RatesSources sources{request.curve.name, request.bonds.name, std::nullopt,
                                            std::nullopt};
                if (request.history)
                    sources.history = request.history->name;
                if (request.covariance)
                    sources.covariance = request.covariance->name;
                outputs.add(o.json, rates::ratesJson(figures, sources));
            }
            const std::string summary = ratesSummary(figures, request.bonds.name);
            // An -o file takes the summary whatever happens to the JSON. Without -o the summary
            // goes to standard output, unless the JSON is going there: with "--json -" alone it is
            // dropped, because text after the JSON would make the stream unparsable.
            if (!o.output.empty())
                outputs.add(o.output, summary);
            else if (o.json != "-")
                outputs.add("-", summary);
            outputs.commit();
        } catch (const std::bad_alloc&) {
            // std::bad_alloc is also a std::exception, so it is caught first to give a plain
            // message in place of the library's what() text.
            std::cerr << "quorvex-var: out of memory\n";
            return 1;
        } catch (const std::exception& e) {
            std::cerr << "quorvex-var: " << e.what() << "\n";
            return 1;
        }
        return 0;
    }

}
