// The calculations of the Python module: a document, or plain inputs.

#include "computation.hpp"
#include "errors.hpp"

#include <calculator/remarks.hpp>
#include <files/files.hpp>
#include <report/reportrun.hpp>
#include <sections/reading.hpp>

#include <ql/errors.hpp>

#include <exception>
#include <optional>
#include <sstream>

namespace quorvex::python {

    namespace {

        // what looks wrong in plain inputs, in the words of the tool's checks
        std::vector<std::string> inputWarnings(const Inputs& inputs,
                                               const StandardOptions& options) {
            // The order is fixed, confidence before currencies. Mixed currencies are remarked on
            // only when no conversion was chosen, as any other fx method deals with them.
            std::vector<std::string> out;
            const double level = inputs.confidenceLevel;
            if (const std::optional<std::string> remark = confidenceRemark(level))
                out.push_back("confidence " + describe(level) + " " + *remark);
            if (options.fx == FxMethod::none)
                if (const std::optional<std::string> mixed = unconvertedCurrencies(inputs))
                    out.push_back("currencies: " + *mixed + ": give fx to convert them");
            return out;
        }

        // the tool's refusal of an output that would replace an input
        void refuseInputs(const std::vector<std::string>& outputs,
                          const std::vector<std::string>& inputs) {
            // Compares paths only and touches no file, so it can run before any work is done. A
            // null pointer means that no output clashes.
            if (const std::string* clash = files::overwrittenInput(outputs, inputs))
                throw CalculationError("'" + files::shown(*clash) + "' is the input document");
        }

        // Reads c.inputs, so the caller must have filled it first.
        void addStandard(Computation& c, const StandardOptions& options) {
            c.options = options;
            std::vector<StandardFigures> figures = requestedFigures(c.inputs, options);
            // Copied rather than moved, because the whole list, first entry included, may move
            // into c.models below. front() needs at least one entry in the list.
            c.standard = figures.front();
            if (options.allModels)
                c.models = std::move(figures);
            if (options.backtestWindow)
                c.backtest = quorvex::backtest(c.inputs, options);
        }

    }

    void writeFiles(const std::vector<std::pair<std::string, std::string>>& contents,
                    const std::vector<std::string>& inputs) {
        // The clash check runs over all targets at once, before an output set exists, so one bad
        // path stops the others too.
        std::vector<std::string> targets;
        for (const auto& file : contents)
            targets.push_back(file.first);
        refuseInputs(targets, inputs);
        // The inputs are registered before the outputs are added, and commit() comes last: an
        // exception on the way leaves the function without reaching it.
        files::OutputSet outputs;
        for (const std::string& input : inputs)
            outputs.protect(input);
        for (const auto& [target, bytes] : contents)
            outputs.add(target, bytes);
        outputs.commit();
    }

    namespace {

        //! the name's index among the names; CalculationError naming the keyword otherwise
        std::size_t choice(const char* keyword, const char* noun, const std::string& value,
                           std::initializer_list<const char*> names) {
            // Callers compare the returned index with a literal, so the order of the names is part
            // of each call's meaning: reordering a list changes the option chosen without any
            // compile error.
            std::size_t index = 0;
            std::string known;
            for (const char* name : names) {
                if (value == name)
                    return index;
                // Builds the list for the message as it searches. With {"log", "arithmetic"} and
                // the value "x", index 0 adds "log" and index 1, the last, adds " or arithmetic",
                // giving "returns: 'x' is not a kind of returns: log or arithmetic".
                known += (index == 0                  ? ""
                          : index + 1 == names.size() ? " or "
                                                      : ", ") +
                         std::string(name);
                ++index;
            }
            throw CalculationError(std::string(keyword) + ": '" + value + "' is not " + noun +
                                   ": " + known);
        }

    }

    StandardOptions standardOptions(const std::string& model, std::optional<double> ewma,
                                    std::optional<std::size_t> backtestWindow,
                                    const Conventions& c) {
        StandardOptions options;
        // Index 3 is "all", which is not a model of its own but a flag beside one.
        const std::size_t m = choice("model", "a model", model,
                                     {"parametric", "historical", "cornish-fisher", "all"});
        options.allModels = m == 3;
        // With "all", parametric stands as the model. Otherwise the result is dereferenced without
        // a test, because choice() has already refused unknown names; a name added to its list
        // must also be one that modelFromName() knows.
        options.model = options.allModels ? Model::parametric : *modelFromName(model);
        options.ewmaLambda = ewma;
        options.backtestWindow = backtestWindow;
        options.testPeriod = c.testPeriod;
        options.mean = c.mean;
        // In this and the next three choices index 1 picks the alternative and index 0 the first
        // name, which is also the default in Conventions.
        options.returns =
            choice("returns", "a kind of returns", c.returns, {"log", "arithmetic"}) == 1
                ? Returns::arithmetic
                : Returns::log;
        options.quantile =
            choice("quantile", "a quantile rule", c.quantile, {"lower", "interpolated"}) == 1
                ? QuantileRule::interpolated
                : QuantileRule::lower;
        options.esTail = choice("es_tail", "a tail rule", c.esTail, {"whole", "fractional"}) == 1
                             ? TailRule::fractional
                             : TailRule::whole;
        options.covariance =
            choice("covariance", "a covariance", c.covariance, {"sample", "shrinkage"}) == 1
                ? Covariance::shrinkage
                : Covariance::sample;
        return options;
    }

    Computation computeDocument(const std::string& path,
                                const std::optional<std::string>& resultPath, bool write,
                                const StandardOptions& options) {
        // A path without `write` is still recorded in c.run below, so the JSON can name a document
        // that this call does not write.
        const bool writes = resultPath && write;
        // Checked before the document is read, so that a clash costs no calculation.
        if (writes)
            refuseInputs({*resultPath}, {path});
        Computation c;
        sections::ReadOptions read;
        // The callback writes into the local c as the reading goes on. If the run throws, the
        // warnings gathered so far are lost with c.
        read.warnings = [&c](const InputWarning& warning) {
            c.warnings.push_back(warning.text());
        };
        // Declared outside the try block because its parts are moved out after it.
        sections::DocumentRun computed;
        try {
            computed = sections::runDocument(path, read);
        } catch (const std::exception& e) {
            // the tool's message: the run's one cause ("cannot load ..." for a document)
            throw CalculationError(e.what());
        } catch (...) {
            // Reached by whatever is thrown that does not derive from std::exception.
            throw CalculationError("unexpected failure");
        }
        // The moves must come before addStandard(), which reads c.inputs and not the run's own
        // copy.
        c.inputs = std::move(computed.reading.inputs);
        c.results = std::move(computed.results);
        c.settings = {computed.reading.parameters.simulationCount,
                      computed.reading.parameters.varModel};
        c.run = {path, resultPath};
        c.name = std::move(computed.reading.portfolioName);
        // Outside the try block above, so an error here keeps its own type and message. It comes
        // before the write, so a standard figure or backtest that fails leaves the result path
        // untouched.
        addStandard(c, options);
        if (writes) {
            try {
                // Only a WriteError is reworded; writeFiles() checks the paths against the input
                // once more, and its CalculationError passes through as it is.
                writeFiles({{*resultPath, resultDocument(c.results)}}, {path});
            } catch (const files::WriteError& e) {
                // the facade's words for its own result document
                throw CalculationError("cannot write the result document " + e.target() + ": " +
                                       e.reason());
            }
        }
        return c;
    }

    // The argument is moved into c first, and every later step reads c.inputs.
    Computation computeInputs(Inputs inputs, const StandardOptions& options) {
        Computation c;
        c.inputs = std::move(inputs);
        c.warnings = inputWarnings(c.inputs, options);
        c.results = compute(c.inputs);
        // Stops on a figure that is not finite before the standard figures are computed from the
        // same inputs.
        requireFinite(c.inputs, c.results);
        // the parameters a CSV run of the same book shows
        c.settings = settingsWithoutDocument(options);
        addStandard(c, options);
        return c;
    }

    void writeReport(const Computation& c, const std::string& path, const std::string& name) {
        using namespace quorvex::cli;
        // Plain inputs leave c.run.document empty, and then there is no file to protect.
        if (!c.run.document.empty() && overwritesInput(path, c.run.document))
            throw CalculationError("report: '" + shown(path) + "' is the input document");
        ReportFigures figures;
        figures.standard = c.standard;
        figures.backtest = c.backtest;
        // Computed here from the inputs and options kept in c, which is why a Computation holds on
        // to both after its own figures are done.
        figures.compared = otherModels(c.inputs, c.options);
        // An empty name falls back to the portfolio's name, which is itself empty for plain
        // inputs.
        RunFiles files{name.empty() ? c.name : name, {}, c.run.resultDocument};
        if (!c.run.document.empty())
            files.inputs.emplace_back("Document", shown(c.run.document));
        try {
            // Building the page and replacing the file share this try block. QuantLib::Error is a
            // std::exception but not a std::runtime_error, so it passes by without the "report: "
            // prefix.
            replaceFile(path, reportPage({c.inputs, &c.results, figures}, files, c.options));
        } catch (const std::runtime_error& e) {
            throw CalculationError(std::string("report: ") + e.what());
        }
    }

}
