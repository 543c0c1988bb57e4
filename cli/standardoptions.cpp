/*
 * Turns the command line's options for the standard figures into a StandardOptions. The calls have
 * an order: addStandardOptions binds the options to a StandardArgs, the parse fills it,
 * checkStandardOptions judges the values and their combinations, and standardOptions converts what
 * passed. The validators look at the text of a number, while ranges and conflicts wait for the
 * check. Both later steps ask app.count whether an option was really given, since a default value
 * in StandardArgs looks the same as a typed one.
 */
#include "standardoptions.hpp"

#include <cctype>

namespace quorvex::cli {

    namespace {

        // Moves the caller's position past a run of digits and tells whether there was at least
        // one. Without any, the position stays where it was, so calls can be chained along one
        // text.
        bool digits(const std::string& text, std::size_t& at) {
            const std::size_t start = at;
            // The cast matters: std::isdigit is undefined for negative values, which a plain char
            // can hold for non-ASCII bytes.
            while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])))
                ++at;
            return at > start;
        }

        // [+-] digits [. digits] [e [+-] digits], or [+-] . digits [...]
        bool isDecimal(const std::string& text) {
            // For "-1.5e3" the position goes from 0 to 1 past the sign, 2 past the whole part, 4
            // past the fraction, and 6 past the exponent, which is the length, so the text passes.
            std::size_t at = 0;
            if (at < text.size() && (text[at] == '+' || text[at] == '-'))
                ++at;
            bool whole = digits(text, at), fraction = false;
            if (at < text.size() && text[at] == '.') {
                ++at;
                fraction = digits(text, at);
            }
            // One side of the point is enough: "5." and ".5" pass, "." and "+" do not.
            if (!whole && !fraction)
                return false;
            if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
                ++at;
                if (at < text.size() && (text[at] == '+' || text[at] == '-'))
                    ++at;
                // An exponent mark needs digits after it, so "1e" and "1e+" are refused.
                if (!digits(text, at))
                    return false;
            }
            // Anything left over refuses the text, as in "0.94x" or "0x10"; "nan" and "inf" have
            // already failed for want of digits.
            return at == text.size();
        }

        bool isWhole(const std::string& text) {
            // Only a plus sign is skipped, so "+250" passes while "-5", "250.0" and the empty text
            // fail.
            std::size_t at = text.empty() || text[0] != '+' ? 0 : 1;
            return digits(text, at) && at == text.size();
        }

        // Compares contents exactly, including case: "Log" does not match "log".
        bool oneOf(const std::string& value, std::initializer_list<const char*> names) {
            for (const char* name : names)
                if (value == name)
                    return true;
            return false;
        }

    }

    CLI::Validator decimalNumber() {
        // CLI11 takes an empty string from a validator as acceptance and any other text as the
        // error message.
        return CLI::Validator(
            [](std::string& text) {
                return isDecimal(text) ? std::string() : "not a decimal number: " + text;
            },
            "DECIMAL", "decimal");
    }

    CLI::Validator wholeNumber() {
        return CLI::Validator(
            [](std::string& text) {
                return isWhole(text) ? std::string() : "not a whole number: " + text;
            },
            "WHOLE", "whole");
    }

    // CLI11 keeps references to the fields of a and writes to them during the parse, so a must
    // outlive it. The type names of the choice options only shape the help text;
    // checkStandardOptions is what refuses an unknown word.
    void addStandardOptions(CLI::App& app, StandardArgs& a) {
        app.add_option("--model", a.model,
                       "the model of the standard figures: parametric (default), historical,\n"
                       "cornish-fisher, or all of them at once; e.g. --model historical")
            ->type_name("MODEL");
        app.add_option("--ewma", a.ewma,
                       "parametric model: EWMA covariance with this decay (0 < LAMBDA < 1);\n"
                       "e.g. --ewma 0.94")
            ->type_name("LAMBDA")
            ->check(decimalNumber());
        app.add_option("--covariance", a.covariance,
                       "parametric model: the sample covariance over N - 1 (default), or\n"
                       "Ledoit-Wolf shrinkage towards a scaled identity; e.g. --covariance "
                       "shrinkage")
            ->type_name("sample|shrinkage");
        app.add_flag("--mean", a.mean,
                     "parametric and cornish-fisher: subtract the mean P&L over the holding\n"
                     "period (default: zero mean); e.g. --mean");
        app.add_option("--returns", a.returns,
                       "log returns ln(P_t / P_t-1) (default) or arithmetic ones\n"
                       "P_t / P_t-1 - 1, for every model; e.g. --returns arithmetic")
            ->type_name("log|arithmetic");
        app.add_option("--quantile", a.quantile,
                       "historical: the VaR is the k-th largest loss, k = max(1, ceil(N (1 - "
                       "p)))\n(lower, default), or the interpolated type 7 quantile; e.g. "
                       "--quantile interpolated")
            ->type_name("lower|interpolated");
        app.add_option("--es-tail", a.esTail,
                       "historical: the ES is the mean of the k largest losses (whole,\n"
                       "default) or the fractional tail of N (1 - p) losses; e.g. --es-tail "
                       "fractional")
            ->type_name("whole|fractional");
        app.add_option(
               "--backtest", a.backtest,
               "also backtest the model's one-interval VaR, fitted on W returns at a time;\n"
               "e.g. --backtest 250")
            ->type_name("W")
            ->check(wholeNumber());
        app.add_option("--test-period", a.testPeriod,
                       "backtest: count only the last K tests (default: all of them);\n"
                       "e.g. --test-period 250")
            ->type_name("K")
            ->check(wholeNumber());
    }

    // Returns the first problem found, or nullopt when the options fit together. It needs an app
    // that has already parsed, as it relies on the counts.
    UsageCheck checkStandardOptions(const CLI::App& app, const StandardArgs& a) {
        const bool all = a.model == "all";
        // "all" is tested first because it stands for several models and is not looked up as one.
        if (!all && !modelFromName(a.model))
            return UsageError{
                "--model must be parametric, historical, cornish-fisher or all, not '" + a.model +
                "'"};
        // Under "all" both flags are true, so options belonging to a single model are accepted
        // there.
        const bool parametric = all || a.model == "parametric";
        const bool historical = all || a.model == "historical";
        const std::string notThis = ", not --model " + a.model;
        if (app.count("--ewma") > 0) {
            if (!parametric)
                return UsageError{"--ewma is for the parametric model" + notThis};
            // Written as a negated range so that NaN would be refused too; 0 and 1 themselves are
            // outside. The message quotes the option's text as typed, not the converted number.
            if (!(a.ewma > 0.0 && a.ewma < 1.0))
                return UsageError{"--ewma needs a decay between 0 and 1, not " +
                                  app["--ewma"]->as<std::string>()};
        }
        if (!oneOf(a.returns, {"log", "arithmetic"}))
            return UsageError{"--returns must be log or arithmetic, not '" + a.returns + "'"};
        if (!oneOf(a.quantile, {"lower", "interpolated"}))
            return UsageError{"--quantile must be lower or interpolated, not '" + a.quantile + "'"};
        if (!oneOf(a.esTail, {"whole", "fractional"}))
            return UsageError{"--es-tail must be whole or fractional, not '" + a.esTail + "'"};
        if (!oneOf(a.covariance, {"sample", "shrinkage"}))
            return UsageError{"--covariance must be sample or shrinkage, not '" + a.covariance +
                              "'"};
        // A flag is false unless given, so its value is enough and no count is needed. "all"
        // passes, since it includes models that use the mean.
        if (a.mean && a.model == "historical")
            return UsageError{"--mean is for the parametric and cornish-fisher models" + notThis};
        if (app.count("--quantile") > 0 && !historical)
            return UsageError{"--quantile is for the historical model" + notThis};
        if (app.count("--es-tail") > 0 && !historical)
            return UsageError{"--es-tail is for the historical model" + notThis};
        if (app.count("--covariance") > 0 && !parametric)
            return UsageError{"--covariance is for the parametric model" + notThis};
        const bool shrinkage = a.covariance == "shrinkage";
        // Only shrinkage conflicts: --covariance sample beside --ewma passes, and so does the pair
        // under --model all.
        if (shrinkage && !all && app.count("--ewma") > 0)
            return UsageError{"--covariance shrinkage and --ewma are two covariances: give one"};
        // The count comes first so that the unset default is not measured against the minimum of
        // 2.
        if (app.count("--backtest") > 0 && a.backtest < 2)
            return UsageError{"--backtest needs a window of at least 2 returns"};
        if (app.count("--test-period") > 0) {
            if (app.count("--backtest") == 0)
                return UsageError{"--test-period is for the backtest: give --backtest too"};
            if (a.testPeriod < 1)
                return UsageError{"--test-period needs at least 1 test"};
        }
        return std::nullopt;
    }

    // Call only after checkStandardOptions has returned nullopt: the conversions below do not
    // repeat its checks.
    StandardOptions standardOptions(const CLI::App& app, const StandardArgs& a) {
        StandardOptions options;
        options.allModels = a.model == "all";
        // With allModels set, model still gets a definite value, parametric. Otherwise the name
        // must be known, as dereferencing an empty optional is undefined.
        options.model = options.allModels ? Model::parametric : *modelFromName(a.model);
        if (app.count("--ewma") > 0)
            options.ewmaLambda = a.ewma;
        // Left unset when not given, which is how reportFigures knows to skip the backtest. The
        // check has ensured at least 2, so the cast cannot turn a negative number into a huge
        // window.
        if (app.count("--backtest") > 0)
            options.backtestWindow = static_cast<std::size_t>(a.backtest);
        if (app.count("--test-period") > 0)
            options.testPeriod = static_cast<std::size_t>(a.testPeriod);
        options.mean = a.mean;
        // Any word other than "arithmetic" would silently become log here, as with the defaults of
        // the choices below, so spelling mistakes must be caught beforehand.
        options.returns = a.returns == "arithmetic" ? Returns::arithmetic : Returns::log;
        options.quantile =
            a.quantile == "interpolated" ? QuantileRule::interpolated : QuantileRule::lower;
        options.esTail = a.esTail == "fractional" ? TailRule::fractional : TailRule::whole;
        options.covariance =
            a.covariance == "shrinkage" ? Covariance::shrinkage : Covariance::sample;
        return options;
    }

}
