// The short summary of a run's standard figures that the tool prints on
// a terminal.

#ifndef quorvex_cli_summary_hpp
#define quorvex_cli_summary_hpp

#include <calculator/inputs.hpp>
#include <calculator/standard.hpp>

#include <string>
#include <vector>

namespace quorvex::cli {

    /*! The model, confidence, horizon and positions, the VaR and the ES
        (of each model when there are several) and the five largest
        contributors by component VaR of the first, in the report's number
        format; lines ending in a line feed.
    */
    std::string standardSummary(const Inputs& inputs, const std::vector<StandardFigures>& models);

    //! whether standard output is a terminal
    bool standardOutputIsTerminal();

}

#endif
