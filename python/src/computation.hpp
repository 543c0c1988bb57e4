// One calculation of the Python module, as plain values: computed without
// the GIL, converted to Python objects once it is held again.

#ifndef quorvex_python_computation_hpp
#define quorvex_python_computation_hpp

#include <calculator/inputs.hpp>
#include <calculator/results.hpp>
#include <calculator/standard.hpp>
#include <json/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace quorvex::python {

    //! Everything one calculation gives: the result document's figures, the standard ones.
    struct Computation {
        Inputs inputs;
        Results results;
        DocumentSettings settings; //!< the document's texts that the JSON repeats
        StandardFigures standard;
        std::vector<StandardFigures> models; //!< every model's, for model "all"
        std::optional<Backtest> backtest;
        RunInfo run;
        std::vector<std::string> warnings; //!< the input checks' remarks, in order
        std::string name; //!< the portfolio's name where the input has one, for the report
        StandardOptions options; //!< what the standard figures were asked for
        //! the threads the call asked for, which its JSON is written on too; none: the process's
        std::optional<std::size_t> jobs;
    };

    //! The conventions of the standard figures, as the Python keywords give them.
    struct Conventions {
        bool mean = false;
        std::string returns = "log";
        std::string quantile = "lower";
        std::string esTail = "whole";
        std::string covariance = "sample";
        std::optional<std::size_t> testPeriod;
    };

    /*! Writes the report page of the computation to the path with the
        tool's writer: staged and renamed into place, the file's mode kept,
        never over the document it was computed from. `name` is the book's
        name; empty for the portfolio's own. Raises CalculationError naming
        the path when it cannot be written.
    */
    void writeReport(const Computation& c, const std::string& path, const std::string& name);

    /*! The standard figures' options from the Python arguments. Raises
        CalculationError for a name that is not known, naming the keyword;
        the calculator refuses an option of another model.
    */
    StandardOptions standardOptions(const std::string& model, std::optional<double> ewma,
                                    std::optional<std::size_t> backtestWindow,
                                    const Conventions& conventions = Conventions());

    /*! Computes the document at the path as the tool does, collecting the
        input warnings. With a resultPath, the JSON names it as the result
        document, and with `write` the run writes it there, replaced by
        rename, once every figure asked for is computed: a run that fails
        writes nothing. Raises CalculationError with the calculator's
        message, when the result path is the document itself, and when the
        file cannot be written ("cannot write the result document PATH: REASON").
    */
    Computation computeDocument(const std::string& path,
                                const std::optional<std::string>& resultPath, bool write,
                                const StandardOptions& options);

    /*! Computes plain inputs, collecting the warnings of a confidence level
        that looks like a fraction or is below 50. Raises QuantLib::Error with
        the calculator's message, and naming the cause of a figure that is not
        a finite number.
    */
    Computation computeInputs(Inputs inputs, const StandardOptions& options);

    /*! Writes each (path, bytes) to its path, all replaced together once
        all are staged, as the tool writes a run's files. Raises
        CalculationError "'PATH' is the input document" before anything is
        written when a path would replace one of the inputs, and
        files::WriteError when a file cannot be written.
    */
    void writeFiles(const std::vector<std::pair<std::string, std::string>>& contents,
                    const std::vector<std::string>& inputs);

}

#endif
