/*
 * Defines the options of a CSV run, checks them, and turns the named files into a portfolio, an
 * exchange rate table or, for the convert command, a document. Control runs in a fixed order:
 * addCsvOptions binds the options to a CsvOptions, CLI11 parses into it, checkCsvOptions judges
 * the result, and only then may loadCsvPortfolio read the files. The check is also a step of the
 * work, since it fills in the cell format and the first positions file that the loader uses. Usage
 * problems come back as values and give status 2, while failures of reading or writing travel as
 * exceptions and give status 1.
 */
#include "csvcommand.hpp"
#include "standardoptions.hpp"
#include <files/files.hpp>

#include <calculator/numbertext.hpp>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <new>
#include <optional>
#include <stdexcept>

namespace quorvex::cli {

    // The options write straight into `o`, so `o` must outlive every parse of `app`. The names
    // registered here are looked up again as strings by csvInput, readFormat and checkCsvOptions,
    // and CLI11 throws on a name it does not know: rename an option in all of these places
    // together.
    void addCsvOptions(CLI::App& app, CsvOptions& o) {
        app.add_option("--prices", o.prices,
                       "CSV input: prices by date, header Date,NAME1,NAME2,...;\n"
                       "e.g. --prices prices.csv")
            ->type_name("FILE");
        // Takes one or more names after a single --positions. They land in positionFiles;
        // `positions` is derived from them later, in checkCsvOptions.
        app.add_option("--positions", o.positionFiles,
                       "CSV input: positions, header product,quantity[,price][,currency] or\n"
                       "product,value[,currency]; with --output-dir, several files or a book\n"
                       "column make one book each; e.g. --positions positions.csv")
            ->type_name("FILE...")
            ->expected(1, -1);
        app.add_option("--confidence", o.parameters.confidenceLevel,
                       "CSV input: confidence level in percent (default: 99); e.g. --confidence 95")
            ->type_name("PERCENT")
            ->check(decimalNumber());
        app.add_option("--horizon", o.parameters.holdingPeriod,
                       "CSV input: holding period in observation intervals (default: 10);\n"
                       "e.g. --horizon 1")
            ->type_name("N")
            ->check(decimalNumber());
        app.add_option("--currency", o.parameters.currency,
                       "CSV input: reporting currency, an ISO code (default: USD);\n"
                       "e.g. --currency EUR")
            ->type_name("CODE");
        app.add_option("--delimiter", o.delimiter,
                       "CSV input: the cell delimiter, one character or tab (default: ',', ';'\n"
                       "or tab, whichever the header line holds most); e.g. --delimiter ';'")
            ->type_name("CHAR");
        app.add_flag("--decimal-comma", o.format.decimalComma,
                     "CSV input: numbers have a decimal comma (3,25); e.g. --decimal-comma");
        app.add_option("--missing", o.missing,
                       "CSV input: a missing price (empty, NA, #N/A, ...) is an error (default),\n"
                       "drops its date, or takes the price before it; e.g. --missing ffill")
            ->type_name("error|drop|ffill");
    }

    // Reads `positions`, the first file only, so checkCsvOptions must have run before. The other
    // entries of positionFiles are not looked at here.
    CsvPortfolio loadCsvPortfolio(const CsvOptions& o) {
        try {
            const std::string prices = readInput(o.prices);
            const std::string positions = readInput(o.positions);
            return readCsvPortfolio(prices, shown(o.prices), positions, shown(o.positions),
                                    o.parameters, o.format);
        } catch (const std::bad_alloc&) {
            // Running out of memory becomes a runtime_error that names both files, so callers that
            // catch std::bad_alloc as well see it there only for their own later steps. Other
            // exceptions pass through unchanged.
            throw std::runtime_error("cannot load " + shown(o.prices) + " and " +
                                     shown(o.positions) + ": out of memory");
        }
    }

    std::shared_ptr<const FxSeries> loadFxSeries(const std::string& path, const CsvFormat& format) {
        const CsvPriceTable table = readCsvPrices(readInput(path), shown(path), format);
        auto series = std::make_shared<FxSeries>();
        series->source = table.file;
        series->dates = table.dates;
        series->currencies = table.names;
        // Copies each column into a vector of its own, in the order of the names, so rates[c]
        // belongs to currencies[c] and rates[c][d] to dates[d]. A header Date,EUR,GBP with three
        // dates gives two vectors of three rates.
        for (std::size_t c = 0; c < table.names.size(); ++c)
            series->rates.emplace_back(table.series(c), table.series(c) + table.dates.size());
        return series;
    }

    // One of the two options is enough, so that giving a single file counts as a CSV run and
    // checkCsvOptions can ask for the other one.
    bool csvInput(const CLI::App& app) {
        return app.count("--prices") > 0 || app.count("--positions") > 0;
    }

    namespace {

        // --delimiter and --missing into the format; what is wrong with them
        UsageCheck readFormat(const CLI::App& app, CsvOptions& o) {
            if (app.count("--delimiter") > 0) {
                // A tab can be given as the word tab, as a backslash followed by t, or as the
                // character itself, which passes as a single character below. Quotes and line ends
                // are refused, and so is an empty value, whose size is 0.
                const std::string& d = o.delimiter;
                if (d == "tab" || d == "\\t")
                    o.format.delimiter = '\t';
                else if (d.size() == 1 && d != "\"" && d != "\n" && d != "\r")
                    o.format.delimiter = d.front();
                else
                    return UsageError{
                        "--delimiter needs one character other than a quote or a line "
                        "end, or tab; e.g. --delimiter ';'"};
            }
            // With both roles on the comma, 3,25 could be one number or the two cells 3 and 25.
            if (o.format.decimalComma && o.format.delimiter == ',')
                return UsageError{
                    "--decimal-comma needs a delimiter other than ','; e.g. --delimiter ';'"};
            if (o.missing == "error")
                o.format.missing = MissingPrices::error;
            else if (o.missing == "drop")
                o.format.missing = MissingPrices::drop;
            else if (o.missing == "ffill")
                o.format.missing = MissingPrices::ffill;
            else
                return UsageError{"--missing must be error, drop or ffill, not '" + o.missing +
                                  "'"};
            return std::nullopt;
        }

    }

    UsageCheck checkCsvOptions(const CLI::App& app, CsvOptions& o) {
        // Runs before the test for CSV input, so a wrong --missing or --delimiter is reported for
        // its value even when no file is given.
        if (UsageCheck format = readFormat(app, o))
            return format;
        // Set ahead of the remaining checks because loadCsvPortfolio and checkConversion use it.
        // It is empty when no positions file was given.
        o.positions = o.positionFiles.empty() ? std::string() : o.positionFiles.front();
        for (const std::string& file : o.positionFiles)
            if (file.empty())
                return UsageError{"--positions needs a file name"};
        for (const char* name : {"--prices", "--currency"}) {
            // An option given with an empty value still counts as given, so the count alone would
            // let it through. name[2] is the first letter after the dashes: 'c' for --currency,
            // 'p' for --prices.
            const CLI::Option* option = app.get_option(name);
            if (option->count() > 0 && option->as<std::string>().empty())
                return UsageError{std::string(name) + (name[2] == 'c' ? " needs a currency code"
                                                                      : " needs a file name")};
        }
        // Without CSV input these options would have no effect, so giving one is an error rather
        // than silently ignored. None of them given is a valid outcome: the run is simply not on
        // CSV files.
        if (!csvInput(app)) {
            for (const char* name : {"--confidence", "--horizon", "--currency", "--delimiter",
                                     "--decimal-comma", "--missing"})
                if (app.count(name) > 0)
                    return UsageError{std::string(name) +
                                      " is for CSV input: give --prices and --positions too"};
            return std::nullopt;
        }
        if (app.count("--prices") == 0)
            return UsageError{"--positions needs --prices too"};
        if (app.count("--positions") == 0)
            return UsageError{"--prices needs --positions too"};
        // Standard input can be read to its end only once, so "-" may stand for one file in the
        // whole command, whether the prices or one of the positions files.
        for (const std::string& file : o.positionFiles)
            if (o.prices == "-" && file == "-")
                return UsageError{"--prices and --positions cannot both read standard input"};
        if (std::count(o.positionFiles.begin(), o.positionFiles.end(), "-") > 1)
            return UsageError{"--positions can read standard input once"};
        const double confidence = o.parameters.confidenceLevel;
        // Catches a level typed as a fraction: 0.99 is refused with the hint 99. Asking for 15
        // digits keeps binary noise out of the hint, as 0.07 * 100 is 7.000000000000001 in a
        // double. Percentages up to and including 1 are therefore not accepted.
        if (confidence > 0.0 && confidence <= 1.0) {
            // 1 would be 100 %, which is no level either
            return UsageError{"--confidence: " + significant(confidence, 15) +
                              " looks like a fraction: give " +
                              (confidence < 1.0 ? significant(confidence * 100.0, 15)
                                                : "the percent, below 100 (99 for 99 %)")};
        }
        // Written as a negated range so that NaN, for which every comparison is false, is refused
        // along with 0, negative values and 100 or more.
        if (!(confidence > 0.0 && confidence < 100.0))
            return UsageError{"--confidence needs a percent above 0 and below 100 (99 for 99 %)"};
        const double horizon = o.parameters.holdingPeriod;
        if (!(horizon > 0.0 && std::isfinite(horizon)))
            return UsageError{"--horizon needs a positive number of observation intervals"};
        return std::nullopt;
    }

    namespace {

        //! the options of a conversion: CSV input, one book, and a document that is none of it
        UsageCheck checkConversion(const CLI::App& app, CsvOptions& o, const std::string& output) {
            // Comes first because it sets o.positions, which the comparison with the output below
            // needs.
            if (UsageCheck problem = checkCsvOptions(app, o))
                return problem;
            // checkCsvOptions accepts a command line with no CSV input at all; a conversion
            // cannot.
            if (!csvInput(app))
                return UsageError{"give --prices and --positions"};
            if (output.empty())
                return UsageError{"give the document to write with -o FILE"};
            if (o.positionFiles.size() > 1)
                return UsageError{"convert writes one book: give one --positions file"};
            // Comparing the first positions file is enough, as more than one has just been
            // refused.
            for (const std::string* input : {&o.prices, &o.positions})
                if (overwritesInput(output, *input))
                    return UsageError{"'" + shown(output) + "' is an input file"};
            return std::nullopt;
        }

        int usage(const std::string& message) {
            std::cerr << "quorvex-var convert: " << message << "\n"
                      << "Try 'quorvex-var convert --help'.\n";
            return 2;
        }

    }

    int convertCommand(int argc, char** argv) {
        CsvOptions o;
        std::string output;
        CLI::App app("Writes the input document equivalent to a portfolio held as CSV files.",
                     "quorvex-var convert");
        // On Windows CLI11 would otherwise take a value that starts with a slash for an option.
        app.allow_windows_style_options(false);
        app.set_help_flag("-h,--help", "show this text; e.g. quorvex-var convert --help");
        addCsvOptions(app, o);
        app.add_option("-o,--output", output, "where the document goes; e.g. -o portfolio.xml")
            ->type_name("FILE");
        app.footer("Example:\n"
                   "  quorvex-var convert --prices prices.csv --positions positions.csv -o "
                   "portfolio.xml\n"
                   "Exit status: 0 success, 1 a file could not be read or written, 2 usage "
                   "error.");
        // CLI11 rejects a repeated option by default. With this policy the last one wins:
        // --horizon 5 --horizon 1 gives 1. The loop sees only options already added, so it has to
        // follow the add_option calls.
        for (CLI::Option* option : app.get_options())
            if (option->get_type_size() > 0)
                option->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
        // Undoes the loop's policy for --positions, so every name given reaches checkConversion,
        // which refuses more than one.
        app.get_option("--positions")->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
        try {
            app.parse(argc, argv);
        } catch (const CLI::CallForHelp&) {
            // CallForHelp derives from ParseError, so its handler must stay first, or asking for
            // help would end as a usage error.
            return showOnStandardOutput(app.help());
        } catch (const CLI::ParseError& e) {
            return usage(e.what());
        }
        if (const UsageCheck problem = checkConversion(app, o, output))
            return usage(problem->reason);

        try {
            const CsvPortfolio portfolio = loadCsvPortfolio(o);
            // refused before anything is written when the reader could not load it
            if (const std::optional<std::string> unloadable = documentProblem(portfolio)) {
                std::cerr << "quorvex-var: " << shown(output) << " not written: " << *unloadable
                          << "\n";
                return 1;
            }
            // This branch builds the whole document in memory before handing it over; the other
            // one passes it on piece by piece.
            if (writesInto(output)) {
                replaceFile(output, toDocument(portfolio));
            } else {
                // written as it is made, never held whole
                StagedFile file(output);
                writeDocument(portfolio, [&file](const std::string& piece) { file.write(piece); });
                // finish() comes before commit(), and an exception from writeDocument or finish()
                // leaves the block before commit() is reached.
                file.finish();
                file.commit();
            }
        } catch (const std::bad_alloc&) {
            std::cerr << "quorvex-var: out of memory while writing " << shown(output) << "\n";
            return 1;
        } catch (const std::exception& e) {
            std::cerr << "quorvex-var: " << e.what() << "\n";
            return 1;
        }
        return 0;
    }

}
