/*
 * Declares the command line, parses it and words its errors. addToolOptions() binds the options to
 * members of ToolOptions, so parsing fills that structure directly; it has to run before
 * parseToolOptions(), on the same app and options. parseToolOptions() then settles what the parser
 * leaves open and returns an exit status only when the run is already over. valueNeeded() is the
 * shared source of messages for missing or unusable values, used here and by the later checks.
 * Several steps tell options that take a value from flags by get_type_size() > 0.
 */
#include "options.hpp"
#include "usage.hpp"

#include <files/files.hpp>

#include <string>
#include <utility>

#ifndef QUORVEX_VERSION
// Shown by --version when the build defines no version. A definition must be a string, since
// addToolOptions() appends it to one.
#define QUORVEX_VERSION "unknown"
#endif

namespace quorvex::cli {

    namespace {

        //! the help text with our own usage lines
        class Help : public CLI::Formatter {
          public:
            explicit Help(std::string usage) : usage_(std::move(usage)) {}
            // Replaces only the usage part; the base formatter still lays out the option list and
            // the footer.
            std::string make_usage(const CLI::App*, std::string) const override { return usage_; }

          private:
            std::string usage_;
        };

        // The default path is asked of CVaR::fixedResultPath() when the text is built. The rest is
        // fixed and not derived from the registered options, so a new option has to be added here
        // by hand.
        std::string usageLines() {
            return "usage: quorvex-var [OPTIONS] DOCUMENT\n"
                   "       quorvex-var [-o FILE] [-q] [--strict] [--trace [FILE]] [--incremental]\n"
                   "                   [--json FILE] [--report FILE] DOCUMENT\n"
                   "       quorvex-var --output-dir DIR [-q] [--strict] [--trace-dir DIR] [-j N] "
                   "DOCUMENT...\n"
                   "       quorvex-var --prices FILE --positions FILE [--confidence PERCENT]\n"
                   "                   [--horizon N] [--currency CODE] [-o FILE] [-q] [--strict]\n"
                   "                   [--delimiter CHAR] [--decimal-comma] [--missing "
                   "error|drop|ffill]\n"
                   "                   [--json FILE] [--report FILE] [--name TEXT]\n"
                   "       quorvex-var convert --prices FILE --positions FILE [...] -o DOCUMENT\n"
                   "       quorvex-var rates --as-of DATE --curve FILE --bonds FILE --nodes LIST "
                   "[...]\n"
                   "\n"
                   "Computes the parametric Value-at-Risk of the portfolio in DOCUMENT and\n"
                   "writes the result document to FILE (default: " +
                   CVaR::fixedResultPath() +
                   "); in a batch,\n"
                   "computes every DOCUMENT and writes one result document for each. With\n"
                   "--prices and --positions, computes the portfolio of two CSV files; convert\n"
                   "writes the equivalent DOCUMENT.\n";
        }

        // By the k rule in this text, 250 returns at 99 % give ceil(250 x 0.01) = ceil(2.5) = 3,
        // the third largest loss; 50 returns give ceil(0.5) = 1, the largest. Over 4 intervals the
        // one-interval figure doubles. The text is fixed, so a change of convention in the
        // calculation has to be repeated here.
        const char* const footer =
            "Examples:\n"
            "  quorvex-var --output VaR.txt --json VaR.json examples/worked/portfolio.xml\n"
            "  quorvex-var --trace --report report.html examples/worked/portfolio.xml\n"
            "  quorvex-var --json VaR.json --model historical --backtest 250 book.xml\n"
            "  quorvex-var --output-dir results/ book1.xml book2.xml book3.xml\n"
            "  quorvex-var --prices prices.csv --positions positions.csv --confidence 95\n"
            "  quorvex-var convert --prices prices.csv --positions positions.csv -o book.xml\n"
            "\n"
            "Conventions of the standard figures (docs/measures.md has every formula):\n"
            "  returns are log returns ln(P_t / P_t-1) unless --returns arithmetic;\n"
            "  the mean is zero unless --mean;\n"
            "  the covariance is the sample one, centred, over N - 1 returns;\n"
            "  historical VaR is the k-th largest loss, k = max(1, ceil(N (1 - p)));\n"
            "  T intervals scale the one-interval figures by sqrt(T);\n"
            "  the ES is the normal one for parametric, the mean of the k largest\n"
            "  losses for historical (--es-tail), the modified ES for cornish-fisher.\n"
            "\n"
            "Standard output carries the readers' trace when --trace asks for it; the\n"
            "tool's own messages go to standard error.\n"
            "Exit status: 0 success, 1 the calculation failed (in a batch: any of them),\n"
            "2 usage error.";

        //! the options of one run's outputs, and of a batch's folders
        void addOutputOptions(CLI::App& app, ToolOptions& o) {
            app.add_option("-o,--output", o.output,
                           "where the result document goes; e.g. -o VaR.txt")
                ->type_name("FILE");
            app.add_flag("-q,--quiet", o.quiet, "print no input warnings and no summary; e.g. -q");
            app.add_flag("--summary", o.summary,
                         "print a summary of the standard figures on standard output (the default\n"
                         "when it is a terminal that carries no output or trace); e.g. --summary");
            app.add_flag("--strict", o.strict,
                         "fail on any input warning, writing nothing; e.g. --strict");
            // The value is optional, so a bare --trace leaves o.trace empty. A word right after it
            // is taken as the file even when it was meant as the document; parseToolOptions()
            // sorts that out.
            app.add_option("--trace", o.trace,
                           "print the readers' trace on standard output, or write it to FILE\n"
                           "(default: no trace); e.g. --trace, --trace portfolio.trace")
                ->expected(0, 1)
                ->type_name("[FILE]");
            app.add_flag("--incremental", o.incremental,
                         "compute only, write no result document; e.g. --incremental");
            app.add_option(
                   "--json", o.json,
                   "also write the figures of the run as JSON to FILE; e.g. --json VaR.json")
                ->type_name("FILE");
            app.add_option(
                   "--report", o.report,
                   "also write an HTML report with charts to FILE; e.g. --report report.html")
                ->type_name("FILE");
            app.add_option("--name", o.name,
                           "the book's name on the report (default: the document's portfolio\n"
                           "name; CSV input has none); e.g. --name \"Equity book\"")
                ->type_name("TEXT");
            // Whether this option was given decides between one book and many, both in the checks
            // and in the dispatch.
            app.add_option("--output-dir", o.outputDir,
                           "batch: compute every DOCUMENT, writing DIR/NAME.txt for NAME.xml;\n"
                           "e.g. --output-dir results/")
                ->type_name("DIR");
            app.add_option("--trace-dir", o.traceDir,
                           "batch: write each document's trace to DIR/NAME.trace (default: no\n"
                           "trace); e.g. --trace-dir traces/")
                ->type_name("DIR");
            app.add_option("--report-dir", o.reportDir,
                           "batch: write DIR/NAME.html for each document and DIR/index.html;\n"
                           "e.g. --report-dir reports/")
                ->type_name("DIR");
        }

        //! the options of the standard figures and of each batch document's JSON
        void addModelOptions(CLI::App& app, ToolOptions& o) {
            app.add_option("--json-dir", o.jsonDir,
                           "batch: also write each document's figures as JSON to DIR/NAME.json;\n"
                           "e.g. --json-dir json/")
                ->type_name("DIR");
            addStandardOptions(app, o.standard);
            // Stored as typed, without a check here; checkModelOptions() refuses words other than
            // none, spot and series.
            app.add_option("--fx", o.fx,
                           "convert the positions' values into the reporting currency for the\n"
                           "standard figures: spot, at the document's exchange rates (their risk\n"
                           "is not measured), or none (default); e.g. --fx spot")
                ->type_name("METHOD");
            // Keeps only the path. runTool() loads the file later into o.fxSeries, which then
            // selects the series method even without --fx.
            app.add_option("--fx-prices", o.fxPrices,
                           "convert along a CSV of exchange rates by date, header Date,EUR,...\n"
                           "(each cell the reporting-currency price of one unit), measuring their\n"
                           "risk; e.g. --fx-prices fx.csv")
                ->type_name("FILE");
        }

        //! "--output=" with nothing after it would take the next word as its value
        UsageCheck checkEmptyAssignments(const CLI::App& app, int argc, char** argv) {
            // Stops at --, after which words are documents even if they end in =. The loop reads
            // argv itself and runs before the parse, since afterwards a swallowed word could not
            // be told from a real value.
            for (int i = 1; i < argc && std::string(argv[i]) != "--"; ++i) {
                const std::string arg = argv[i];
                // The size test wants at least one character between the dashes and the =:
                // --output= gives --output, while --= is left to the parser.
                if (arg.size() > 3 && arg.compare(0, 2, "--") == 0 && arg.back() == '=') {
                    const std::string name = arg.substr(0, arg.size() - 1);
                    // An unknown name gives null here and is left to the parse; a flag takes no
                    // value, so it is passed over as well.
                    const CLI::Option* option = app.get_option_no_throw(name);
                    if (option && option->get_type_size() > 0)
                        return UsageError{valueNeeded(name)};
                }
            }
            return std::nullopt;
        }

        //! CLI11 names the option before a colon; say what it needs in our words
        UsageError parseFailure(const CLI::App& app, const CLI::ParseError& e) {
            const std::string message = e.what();
            const std::string unconverted = "Could not convert: ";
            // Two message shapes are read. "Could not convert: --jobs = abc" has a prefix of 19
            // characters and its next space at 25, which leaves the 6 characters of --jobs. Other
            // messages are cut at the first colon, or kept whole when there is none.
            const std::string option =
                message.compare(0, unconverted.size(), unconverted) == 0
                    ? message.substr(unconverted.size(),
                                     message.find(' ', unconverted.size()) - unconverted.size())
                    : message.substr(0, message.find(':'));
            // Text that names no option gives null, and the parser's own message is then passed on
            // unchanged. get_name() returns the long form when an option has one, which is the
            // form that most tests in valueNeeded() look for.
            const CLI::Option* known = app.get_option_no_throw(option);
            if (known && known->get_type_size() > 0)
                return UsageError{valueNeeded(known->get_name())};
            return UsageError{message};
        }

        //! an unknown option left over by the parse; CLI11 hands on the "--" that ended them
        UsageCheck checkRemaining(const CLI::App& app) {
            // Only the first -- is skipped. If the words left over are -- and --x, the message
            // names --x; a second -- is itself reported as unknown.
            bool endOfOptions = false;
            for (const std::string& extra : app.remaining()) {
                if (extra == "--" && !endOfOptions) {
                    endOfOptions = true;
                    continue;
                }
                return UsageError{"unknown option " + extra};
            }
            return std::nullopt;
        }

    }

    void addToolOptions(CLI::App& app, ToolOptions& o) {
        app.formatter(std::make_shared<Help>(usageLines()));
        // the same options everywhere: on Windows too, "/x" is a path, not an option
        app.allow_windows_style_options(false);
        app.set_help_flag("-h,--help", "show this text; e.g. quorvex-var --help");
        // The parser throws CallForVersion carrying this text, which parseToolOptions() prints.
        app.set_version_flag("--version", std::string("quorvex-var ") + QUORVEX_VERSION,
                             "show the version; e.g. quorvex-var --version");
        // unknown options are collected and named in our own message
        app.allow_extras();

        addOutputOptions(app, o);
        addModelOptions(app, o);
        app.add_option("-j,--jobs", o.jobs,
                       "threads to compute with (default: QUORVEX_JOBS, else one per core); a "
                       "batch computes up to N documents at once, which share them; e.g. -j 4")
            ->type_name("N")
            ->check(wholeNumber());
        app.add_option("DOCUMENT", o.documents,
                       "the input document (in a batch: documents); e.g. portfolio.xml")
            ->type_name("");

        // Has to come before the loop below, which changes only options already registered.
        addCsvOptions(app, o.csv);

        app.footer(footer);

        // A repeated option keeps its last value instead of failing: --json a.json --json b.json
        // leaves b.json. Flags have a type size of 0 and are passed over.
        for (CLI::Option* option : app.get_options())
            if (option->get_type_size() > 0)
                option->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
        // every positions file given is a book of its own
        app.get_option("--positions")->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    }

    // Takes the option's name with its dashes and puts it at the front of the message. It only
    // words the error; finding out that a value is missing or unusable is up to the caller.
    std::string valueNeeded(const std::string& option) {
        if (option == "--output" || option == "-o" || option == "--json" || option == "--report" ||
            option == "--trace" || option == "--prices" || option == "--positions")
            return option + " needs a file name";
        if (option == "--currency")
            return option + " needs a currency code";
        if (option == "--name")
            return option + " needs the book's name";
        if (option == "--confidence")
            return option + " needs a percent above 0 and below 100 (99 for 99 %)";
        if (option == "--horizon")
            return option + " needs a positive number of observation intervals";
        if (option == "--output-dir" || option == "--trace-dir" || option == "--json-dir" ||
            option == "--report-dir")
            return option + " needs a folder name";
        if (option == "--model")
            return option + " needs a model: parametric, historical, cornish-fisher or all";
        if (option == "--ewma")
            return option + " needs a decay between 0 and 1";
        if (option == "--returns")
            return option + " needs log or arithmetic";
        if (option == "--quantile")
            return option + " needs lower or interpolated";
        if (option == "--es-tail")
            return option + " needs whole or fractional";
        if (option == "--covariance")
            return option + " needs sample or shrinkage";
        if (option == "--fx")
            return option + " needs a method: spot, series or none";
        if (option == "--fx-prices")
            return option + " needs a file name";
        if (option == "--delimiter")
            return option + " needs one character, or tab; e.g. --delimiter ';'";
        if (option == "--missing")
            return option + " needs error, drop or ffill";
        // Reached by options not named above, --jobs among them. A new option that takes something
        // other than a whole number needs its own branch, or the user is told to give a number.
        return option + " needs a positive whole number";
    }

    std::optional<int> parseToolOptions(CLI::App& app, int argc, char** argv, ToolOptions& o) {
        if (const UsageCheck empty = checkEmptyAssignments(app, argc, argv))
            return reportUsage(*empty);
        // The help and version exceptions derive from CLI::ParseError, so their handlers have to
        // stand before its own; otherwise --help would end as a usage error.
        try {
            app.parse(argc, argv);
        } catch (const CLI::CallForHelp&) {
            return showOnStandardOutput(app.help());
        } catch (const CLI::CallForVersion& e) {
            return showOnStandardOutput(std::string(e.what()) + "\n");
        } catch (const CLI::ParseError& e) {
            return reportUsage(parseFailure(app, e));
        }
        if (const UsageCheck unknown = checkRemaining(app))
            return reportUsage(*unknown);
        // runTool() reads 0 as not given and would choose a count itself, so an explicit 0 is
        // refused here.
        if (app.count("--jobs") > 0 && o.jobs == 0)
            return reportUsage(UsageError{valueNeeded("--jobs")});
        // Set by count, as a bare --trace and no --trace both leave o.trace empty. For --trace
        // book.xml the parse gives the trace book.xml and no documents; the move below leaves
        // book.xml as the document and an empty trace, which means standard output. With --trace
        // run.trace book.xml both stay as parsed.
        o.traceWanted = app.count("--trace") > 0;
        // "--trace portfolio.xml": the word after --trace is the document when no other is given
        if (o.traceWanted && o.documents.empty() && !o.trace.empty())
            o.documents.push_back(std::exchange(o.trace, std::string()));
        return std::nullopt;
    }

}
