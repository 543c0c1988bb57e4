/*
 * Turns a rates book, given from Python as file texts and settings, into the JSON text of its
 * figures. The binding registers one function; a call copies its arguments into a request and
 * collects the files' names as sources, then gives up the GIL and checks, reads, analyses and
 * writes in one chain. QuantLib errors and runtime errors raised in that chain leave as
 * CalculationError.
 */
#include "rates.hpp"
#include "errors.hpp"

#include <json/rates.hpp>
#include <sections/ratescsv.hpp>

#include <pybind11/stl.h>

#include <ql/errors.hpp>

#include <optional>
#include <string>

namespace py = pybind11;

namespace quorvex::python {

    namespace {

        using File = std::pair<std::string, std::string>; // name, contents

        rates::InputText textOf(const File& file) {
            return rates::InputText{file.first, file.second};
        }

        std::string ratesJson(const std::string& asOf, const File& curve, const File& bonds,
                              const std::string& nodes, const std::optional<File>& history,
                              const std::optional<File>& covariance, std::optional<double> ewma,
                              double horizon, double confidence, double shift,
                              const std::string& buckets, bool extrapolate, bool strict,
                              const std::string& currency) {
            QL_REQUIRE(buckets == "fixed" || buckets == "flat",
                       "buckets must be \"fixed\" or \"flat\", not \"" << buckets << "\"");
            rates::RatesRequest request;
            request.asOf = asOf;
            request.curve = textOf(curve);
            request.bonds = textOf(bonds);
            request.nodes = nodes;
            rates::RatesSources sources{curve.first, bonds.first, std::nullopt, std::nullopt};
            if (history) {
                request.history = textOf(*history);
                sources.history = history->first;
            }
            if (covariance) {
                request.covariance = textOf(*covariance);
                sources.covariance = covariance->first;
            }
            request.ewma = ewma;
            request.currency = currency;
            rates::RatesSettings& s = request.settings;
            s.horizon = horizon;
            s.confidence = confidence;
            s.shift = shift;
            // Anything but "flat" becomes fixed here, which holds because the check at the top
            // lets just two words through.
            s.buckets = buckets == "flat" ? rates::Buckets::flat : rates::Buckets::fixed;
            s.extrapolate = extrapolate;
            s.strict = strict;
            // From here to the return no Python object may be touched; the arguments are C++
            // values by now. The GIL is taken back at the end of the scope, also when an exception
            // leaves it.
            py::gil_scoped_release released;
            try {
                // the arguments by their Python names first
                rates::parseIsoDate(asOf, "as_of");
                rates::parseTenors(nodes, "nodes");
                return rates::ratesJson(rates::analyse(rates::readBook(request)), sources);
            } catch (const QuantLib::Error& e) {
                // QuantLib::Error derives from std::exception, not std::runtime_error, so the next
                // handler would miss it.
                throw CalculationError(e.what());
            } catch (const std::runtime_error& e) {
                throw CalculationError(e.what());
            }
        }

    }

    void bindRates(py::module_& m) {
        // Names pair with the parameters by position, so both lists must keep one order; none has
        // a default, so an absent optional is passed as None.
        m.def("rates_json", &ratesJson, py::arg("as_of"), py::arg("curve"), py::arg("bonds"),
              py::arg("nodes"), py::arg("history"), py::arg("covariance"), py::arg("ewma"),
              py::arg("horizon"), py::arg("confidence"), py::arg("shift"), py::arg("buckets"),
              py::arg("extrapolate"), py::arg("strict"), py::arg("currency"),
              "The JSON text of a rates book's figures, as quorvex-var rates writes it;\n"
              "each file is a pair (name, contents).");
    }

}
