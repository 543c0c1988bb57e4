// The figures of a run as JSON (format "quorvex-var result", version 2):
// the result document's figures, the standard figures and the backtest,
// from plain values, so that every host that has them writes the same text.

#ifndef quorvex_figures_json_hpp
#define quorvex_figures_json_hpp

#include <calculator/inputs.hpp>
#include <calculator/results.hpp>
#include <calculator/standard.hpp>

#include <ql/currency.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex {

    //! Where a run's figures came from and went to.
    struct RunInfo {
        std::string document;                      //!< the document path as given
        std::optional<std::string> resultDocument; //!< none when no document was written
    };

    //! The entries of the parameter section that no figure uses, as the document gave them.
    struct DocumentSettings {
        double simulationCount = 0.0;
        std::string varModel;
    };

    /*! The parameter entries of a run without a document (CSV files, plain
        inputs): the simulation count the converted document would hold, and
        as the VaR model the name of the model of the standard figures
        ("all" for every model), so that the two never disagree.
    */
    DocumentSettings settingsWithoutDocument(const StandardOptions& options);

    //! the ISO code, empty for the empty currency
    std::string currencyCode(const QuantLib::Currency& currency);

    //! receives a JSON text piece by piece, in order
    using JsonSink = std::function<void(std::string_view)>;

    /*! What a run's JSON is written from: the run's values and its
        standard figures, held by reference for the length of the write,
        and where they came from.
    */
    struct JsonSources {
        const Inputs& inputs;
        const Results& results;
        const StandardFigures& standard; //!< the figures under the model asked for
        RunInfo run{};
        DocumentSettings settings{};
        const Backtest* backtest = nullptr; //!< none when no backtest was asked
        //! every model's figures (standardModels()); none or empty unless they were asked for
        const std::vector<StandardFigures>* models = nullptr;
    };

    /*! The JSON text (format "quorvex-var result", version 2). Figures that
        are not finite come out as null; "backtest" is null without one, and
        "models" is there only with every model's figures.
    */
    std::string resultJson(const JsonSources& sources);

    /*! The same text, handed to the sink as it is written, in pieces of
        at most 64 KiB, from the calling thread or the threads that write
        the rows (up to four, no more than runParts() would use), one piece
        at a time and in order. Besides the piece, it holds the rows being
        written on the threads: a block of 64 positions a thread and up
        to 4 written blocks waiting for their turn, whatever the size of
        the book.
    */
    void writeResultJson(const JsonSink& sink, const JsonSources& sources);

}

#endif
