// What the Python module hands over: a calculation's figures as Python
// values, built once the computation is done and the GIL is held again.

#ifndef quorvex_python_convert_hpp
#define quorvex_python_convert_hpp

#include "computation.hpp"

#include <pybind11/pybind11.h>

namespace quorvex::python {

    //! a text of the calculator's as Python text; bytes that are not UTF-8 become U+FFFD, as in the
    //! JSON
    pybind11::str text(const std::string& bytes);

    //! a figure as the result document prints it: six significant digits
    double printed(double value);

    /*! The result document's figures: its nine summary elements by tag and
        "VaRAnalysis", one dictionary per row with the row's attributes,
        each figure as the document prints it.
    */
    pybind11::dict documentFigures(const Results& results);

    /*! The standard figures, keyed as the JSON's "standard" part; "positions"
        is a dictionary of columns (lists), one entry per position. NaN
        where a figure is not defined.
    */
    pybind11::dict standardFigures(const StandardFigures& standard);

    //! the backtest keyed as the JSON's "backtest" part, with its losses and VaRs; None without one
    pybind11::object backtestFigures(const std::optional<Backtest>& backtest);

}

#endif
