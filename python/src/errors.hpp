// The one error type the module raises, quorvex.Error in Python.

#ifndef quorvex_python_errors_hpp
#define quorvex_python_errors_hpp

#include <stdexcept>

namespace quorvex::python {

    //! A calculation that failed; quorvex.Error, a ValueError, in Python.
    class CalculationError : public std::runtime_error {
      public:
        using std::runtime_error::runtime_error;
    };

}

#endif
