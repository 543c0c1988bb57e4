// What the Python module hands over: the calculator's figures as Python
// values, built once the computation is done and the GIL is held again.

#ifndef quorvex_python_convert_hpp
#define quorvex_python_convert_hpp

#include <calculator/VaR.hpp>

#include <pybind11/pybind11.h>

namespace quorvex::python {

    //! a figure as the result document prints it: six significant digits
    double printed(double value);

    /*! The result document's figures: its nine summary elements by tag and
        "VaRAnalysis", one dictionary per row with the row's attributes,
        each figure as the document prints it.
    */
    pybind11::dict documentFigures(const CVaR& calculator);

}

#endif
