// quorvex._native.rates_json: a rates book's figures for Python.

#ifndef quorvex_python_rates_hpp
#define quorvex_python_rates_hpp

#include <pybind11/pybind11.h>

namespace quorvex::python {

    //! adds rates_json to the module
    void bindRates(pybind11::module_& m);

}

#endif
