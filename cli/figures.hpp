// What the tool's JSON file and report take from a finished calculation.

#ifndef quorvex_cli_figures_hpp
#define quorvex_cli_figures_hpp

#include <calculator/VaR.hpp>

#include <optional>
#include <string>

namespace quorvex::cli {

    //! Where a run's figures came from and went to.
    struct RunInfo {
        std::string document;                      //!< the document path as given
        std::optional<std::string> resultDocument; //!< none when no document was written
    };

    //! a text as the document held it, without the zero character that the conversion ends it with
    std::string documentText(const std::string& stored);
    //! the ISO code, empty for the empty currency
    std::string currencyCode(const QuantLib::Currency& currency);

    /*! The JSON text of a finished calculation (format "quorvex-var
        result", version 1). Non-finite figures come out as null.
    */
    std::string resultJson(const CVaR& calculator, const RunInfo& run);

}

#endif
