// Prices as Python holds them, read in place into the calculator's inputs.

#ifndef quorvex_python_prices_hpp
#define quorvex_python_prices_hpp

#include <calculator/inputs.hpp>

#include <cstddef>
#include <string>
#include <vector>

namespace quorvex::python {

    /*! A read-only view of a prices array: observations by positions,
        oldest observation first, with strides in elements (negative for a
        reversed view), so that any float64 layout is read without a copy.
    */
    struct PriceView {
        const double* data = nullptr;
        std::size_t observations = 0;
        std::size_t positions = 0;
        std::ptrdiff_t observationStride = 0; //!< elements from one observation to the next
        std::ptrdiff_t positionStride = 0;    //!< elements from one position to the next

        double at(std::size_t observation, std::size_t position) const {
            return data[static_cast<std::ptrdiff_t>(observation) * observationStride +
                        static_cast<std::ptrdiff_t>(position) * positionStride];
        }
    };

    /*! The inputs of a calculation from prices and position values: log
        returns newest first, as the calculator expects, and each series'
        oldest price. Raises CalculationError naming the row and column of
        a price that is not a positive number, or the sizes that disagree.
        Needs no Python object: callable without the GIL.
    */
    Inputs inputsFrom(const PriceView& prices, std::vector<double> values,
                      std::vector<std::string> names, double confidence, double horizon);

}

#endif
