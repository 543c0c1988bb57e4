// quorvex._native: the calculator for Python. The package quorvex wraps it;
// users import that, not this module.

#include "convert.hpp"
#include "errors.hpp"

#include <calculator/VaR.hpp>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <ql/errors.hpp>

#include <cwchar>
#include <optional>
#include <stdexcept>
#include <string>

#ifndef QUORVEX_VERSION
#define QUORVEX_VERSION "unknown"
#endif

namespace py = pybind11;

namespace quorvex::python {

    namespace {

        std::wstring wide(const std::string& text) {
            std::wstring result = CVaR::toWide(text);
            result.resize(std::wcslen(result.c_str()));
            return result;
        }

        // the first cause only: a document that did not load says so
        std::string failure(const CVaR& calculator) {
            if (!calculator.lastLoadError().empty())
                return "cannot load " + calculator.lastLoadError();
            if (calculator.lastError().empty())
                return "the calculation failed";
            return calculator.lastError();
        }

        /*! Computes the document at the path without the GIL; writes its
            result document to resultPath (replaced by rename) when given.
        */
        py::dict runDocument(const std::string& path, const std::optional<std::string>& resultPath,
                             const std::string& model, std::optional<double> ewma,
                             std::optional<std::size_t> backtest) {
            (void)model;
            (void)ewma;
            (void)backtest;
            CVaR calculator(resultPath.value_or(std::string()));
            calculator.setConsole(ConsoleWriter());
            long status = 0;
            {
                py::gil_scoped_release released;
                if (resultPath) {
                    std::wstring written;
                    status = calculator.ParametricVaR(wide(path), written);
                } else {
                    status = calculator.Incremental_VaR(wide(path));
                }
            }
            if (status != 0)
                throw CalculationError(failure(calculator));
            py::dict out;
            out["document"] = documentFigures(calculator);
            out["resultDocument"] = resultPath ? py::object(py::str(*resultPath)) : py::none();
            return out;
        }

    }

}

PYBIND11_MODULE(_native, m) {
    using namespace quorvex::python;
    m.doc() = "The Quorvex calculator for Python; use the package quorvex, which wraps it.";
    m.attr("__version__") = QUORVEX_VERSION;

    static py::exception<CalculationError> error(m, "Error", PyExc_ValueError);
    py::register_exception_translator([](std::exception_ptr thrown) {
        try {
            if (thrown)
                std::rethrow_exception(thrown);
        } catch (const CalculationError& e) {
            error(e.what());
        } catch (const QuantLib::Error& e) {
            error(e.what());
        }
    });

    m.def("run", &runDocument, py::arg("path"), py::arg("result_path") = py::none(),
          py::arg("model") = "parametric", py::arg("ewma") = py::none(),
          py::arg("backtest") = py::none(),
          "Computes the document at the path and returns its figures as a dictionary;\n"
          "writes its result document to result_path when given.");
}
