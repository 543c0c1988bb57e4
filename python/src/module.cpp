// quorvex._native: the calculator for Python. The package quorvex wraps it;
// users import that, not this module.

#include "computation.hpp"
#include "convert.hpp"
#include "errors.hpp"
#include "prices.hpp"
#include "rates.hpp"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <calculator/pool.hpp>
#include <files/replace.hpp>

#include <ql/errors.hpp>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#ifndef QUORVEX_VERSION
// Lets the file compile when the build does not define the version; the text then shows as
// __version__.
#define QUORVEX_VERSION "unknown"
#endif

namespace py = pybind11;

namespace quorvex::python {

    namespace {

        using Prices = py::array_t<double>;

        /*! The array's elements in place, whatever their strides; a copy only
            when a stride is not a whole number of doubles.
        */
        PriceView priceView(Prices& prices) {
            // Must come first: the strides and shapes of axes 0 and 1 are read below and exist
            // only for a 2-D array.
            if (prices.ndim() != 2)
                throw CalculationError("prices: a 2-D array of observations by positions is "
                                       "needed, got " +
                                       std::to_string(prices.ndim()) + " dimensions");
            // NumPy counts strides in bytes, the view in doubles. A C-ordered array of 250
            // observations by 3 positions has strides 24 and 8, which become 3 and 1.
            const auto size = static_cast<py::ssize_t>(sizeof(double));
            // A stride of 12 bytes, as from a field in a packed record, leaves a remainder of 4
            // and cannot be counted in doubles. The copy replaces the caller's variable, taken by
            // reference, so that it lives as long as the caller's array does.
            if (prices.strides(0) % size != 0 || prices.strides(1) % size != 0)
                prices = py::array_t<double, py::array::c_style>::ensure(prices);
            PriceView view;
            // A bare pointer that owns nothing: the view is valid only while the array behind
            // `prices` is held.
            view.data = prices.data();
            view.observations = static_cast<std::size_t>(prices.shape(0));
            view.positions = static_cast<std::size_t>(prices.shape(1));
            view.observationStride = prices.strides(0) / size;
            view.positionStride = prices.strides(1) / size;
            return view;
        }

        // Takes the names unchecked; an unknown one is refused by standardOptions() when a
        // calculation starts.
        Conventions conventions(bool mean, std::string returns, std::string quantile,
                                std::string esTail, std::string covariance,
                                std::optional<std::size_t> testPeriod) {
            // Filled by position, in the order of the fields of Conventions. Four neighbours are
            // strings, so swapping two of them would still compile.
            return {mean,
                    std::move(returns),
                    std::move(quantile),
                    std::move(esTail),
                    std::move(covariance),
                    testPeriod};
        }

        /*! The calculation's own pool of `jobs` threads while it lives;
            none, and the process's pool, without `jobs`. Made on the thread
            that computes, with the GIL released.
        */
        class CallThreads {
          public:
            explicit CallThreads(std::optional<std::size_t> jobs) {
                // The scope is built in place, and its destructor ends it together with this
                // object. Without jobs the optional stays empty and nothing is changed.
                if (jobs)
                    scope_.emplace(*jobs);
            }

          private:
            std::optional<ThreadScope> scope_;
        };

        Computation run(const std::string& path, const std::optional<std::string>& resultPath,
                        bool write, const std::string& model, std::optional<double> ewma,
                        std::optional<std::size_t> backtest, const Conventions& c,
                        std::optional<std::size_t> jobs) {
            // Done before the GIL is released and before any thread is made, so a misspelled name
            // fails at once.
            const StandardOptions options = standardOptions(model, ewma, backtest, c);
            py::gil_scoped_release released;
            // Declared after the release and so destroyed before it: the pool is also taken down
            // while the GIL is free.
            const CallThreads threads(jobs);
            Computation computation = computeDocument(path, resultPath, write, options);
            // Kept because this call's pool ends here, and json() makes a new one of the same size
            // later.
            computation.jobs = jobs;
            return computation;
        }

        // Takes its arguments by value: the lists are moved on into the inputs, and the array
        // parameter keeps the price memory alive to the end of the call.
        Computation compute(Prices prices, std::vector<double> values,
                            std::vector<std::string> names, double confidence, double horizon,
                            const std::string& model, std::optional<double> ewma,
                            std::optional<std::size_t> backtest, std::string currency,
                            std::vector<std::string> dates, std::vector<std::string> currencies,
                            std::vector<std::string> fxDates, std::vector<std::string> fxCodes,
                            std::vector<std::vector<double>> fxRates, const Conventions& c,
                            std::optional<std::size_t> jobs) {
            StandardOptions options = standardOptions(model, ewma, backtest, c);
            // Codes or dates are enough to ask for conversion; rates given without either are not
            // looked at.
            if (!fxCodes.empty() || !fxDates.empty()) {
                auto series = std::make_shared<FxSeries>();
                series->source = "fx";
                // oldest first as they come; newest first as the prices are held
                series->dates.assign(fxDates.rbegin(), fxDates.rend());
                series->currencies = std::move(fxCodes);
                // Each list is turned round to match the reversed dates: dates d1, d2 with rates
                // 1.1, 1.2 are held as d2, d1 with 1.2, 1.1. The order of the lists among
                // themselves stays as given.
                for (std::vector<double>& rates : fxRates)
                    series->rates.emplace_back(rates.rbegin(), rates.rend());
                options.fx = FxMethod::series;
                options.fxSeries = std::move(series);
            }
            // Needs the GIL, since it may create a new array, so it must stay above the release.
            const PriceView view = priceView(prices);
            // `prices` holds the array while the GIL is released
            py::gil_scoped_release released;
            const CallThreads threads(jobs);
            Inputs inputs =
                inputsFrom(view, std::move(values), std::move(names), confidence, horizon);
            inputs.currency = std::move(currency);
            // Compared with the count from the view before the dates are stored: 249 dates for 250
            // observations are refused, while an empty list means undated prices. The
            // QuantLib::Error thrown reaches Python as quorvex.Error.
            QL_REQUIRE(dates.empty() || dates.size() == view.observations,
                       "prices: " << dates.size() << " dates for " << view.observations
                                  << " observations");
            // oldest first as the prices come; the inputs list them newest first
            inputs.dates.assign(dates.rbegin(), dates.rend());
            inputs.positionCurrencies = std::move(currencies);
            Computation computation = computeInputs(std::move(inputs), options);
            computation.jobs = jobs;
            return computation;
        }

        // Uses the same priceView() as compute(), so equal addresses show that no copy was made.
        // The number keeps nothing alive: if a conversion was needed, the converted array is gone
        // on return.
        std::uintptr_t priceAddress(Prices prices) {
            return reinterpret_cast<std::uintptr_t>(priceView(prices).data);
        }

        //! the tool's JSON of the computation
        std::string json(const Computation& c) {
            // A pool for this text alone, of the size the calculation asked for, as the
            // calculation's own pool has ended.
            const CallThreads threads(c.jobs);
            // The sources refer to c and copy none of its figures, so c must stay unchanged until
            // the text is finished.
            JsonSources sources{c.inputs, c.results, c.standard};
            sources.run = c.run;
            sources.settings = c.settings;
            sources.backtest = c.backtest ? &*c.backtest : nullptr;
            // Passed even when empty, which JsonSources takes as no models asked for.
            sources.models = &c.models;
            return resultJson(sources);
        }

        // Rethrows to sort by type. An exception that matches no handler leaves this function, and
        // pybind11 then tries the translators registered earlier.
        void translateErrors(std::exception_ptr thrown, py::exception<CalculationError>& error) {
            try {
                if (thrown)
                    std::rethrow_exception(thrown);
            } catch (const CalculationError& e) {
                error(e.what());
            } catch (const files::WriteError& e) {
                // "cannot write PATH: REASON", an OSError as Python's own files give
                PyErr_SetString(PyExc_OSError, e.what());
            } catch (const QuantLib::Error& e) {
                error(e.what());
            }
        }

        // No constructor is bound, so Python code gets a Computation from run() or compute() and
        // cannot build one itself. Each method converts anew on every call, so changing a returned
        // dictionary does not change the computation.
        void bindComputation(py::module_& m) {
            py::class_<Computation>(m, "Computation",
                                    "The figures of one calculation, converted on demand.")
                .def(
                    "document", [](const Computation& c) { return documentFigures(c.results); },
                    "the result document's figures as it prints them")
                .def(
                    "standard", [](const Computation& c) { return standardFigures(c.standard); },
                    "the standard figures")
                .def(
                    "models",
                    [](const Computation& c) {
                        // Both returns are wrapped in py::object because a lambda needs a single
                        // return type.
                        if (c.models.empty())
                            return py::object(py::none());
                        py::dict out;
                        for (const StandardFigures& figures : c.models)
                            out[py::str(std::string(figuresName(figures)))] =
                                standardFigures(figures);
                        return py::object(out);
                    },
                    "every model's standard figures by name; None unless model is \"all\"")
                .def(
                    "backtest", [](const Computation& c) { return backtestFigures(c.backtest); },
                    "the backtest; None without one")
                .def(
                    "json",
                    [](const Computation& c) {
                        // Declared outside the inner block: the text is made without the GIL, and
                        // the block's end takes it back before py::bytes creates a Python object.
                        std::string text;
                        {
                            py::gil_scoped_release released;
                            text = json(c);
                        }
                        return py::bytes(text);
                    },
                    "the tool's JSON (format version 2), UTF-8 bytes")
                .def(
                    "result_document",
                    [](const Computation& c) {
                        // Written again from the stored results on each call, with the same
                        // release and retake of the GIL as for the JSON.
                        std::string text;
                        {
                            py::gil_scoped_release released;
                            text = resultDocument(c.results);
                        }
                        return py::bytes(text);
                    },
                    "the result document's bytes, as the run writes them")
                .def(
                    "write_files",
                    [](const Computation& c, const std::string& resultPath,
                       const std::string& jsonPath, const std::vector<std::string>& inputs) {
                        // The whole body works on C++ values, so the GIL can stay released
                        // throughout. Both texts are complete before writeFiles() is entered, so a
                        // failure in making either leaves both paths untouched. On an exception
                        // the GIL is taken back before the translator sets the Python error.
                        py::gil_scoped_release released;
                        writeFiles({{resultPath, resultDocument(c.results)}, {jsonPath, json(c)}},
                                   inputs);
                    },
                    py::arg("result_path"), py::arg("json_path"), py::arg("inputs"),
                    "writes the result document and the JSON as the tool writes a run's two\n"
                    "files, made without the GIL: staged beside each path, mode kept, both\n"
                    "renamed once both are written; an Error before anything is written when\n"
                    "a path is one of the inputs, an OSError when a file cannot be written")
                .def(
                    "summary",
                    [](const Computation& c) {
                        // The first two figures are the standard ones at full precision, the next
                        // two the document's as rounded magnitudes, so the pairs need not agree
                        // digit for digit.
                        const ResultSummary& s = c.results.summary;
                        return py::make_tuple(
                            c.standard.var, c.standard.expectedShortfall, printed(std::abs(s.var)),
                            printed(std::abs(s.expectedShortfall)), c.results.rows.size());
                    },
                    "the figures of a batch's row, without converting the rest: the standard\n"
                    "VaR and expected shortfall, the result document's two as it prints them,\n"
                    "and its number of rows")
                .def(
                    "report",
                    [](const Computation& c, const std::string& path, const std::string& name) {
                        // The strings are C++ copies made by pybind11, so nothing here depends on
                        // a Python object while the GIL is released.
                        py::gil_scoped_release released;
                        writeReport(c, path, name);
                    },
                    py::arg("path"), py::arg("name"),
                    "writes the HTML report page to the path as the tool does")
                .def_readonly("warnings", &Computation::warnings,
                              "the input checks' remarks, in order");
        }

    }

}

PYBIND11_MODULE(_native, m) {
    using namespace quorvex::python;
    m.doc() = "The Quorvex calculator for Python; use the package quorvex, which wraps it.";
    m.attr("__version__") = QUORVEX_VERSION;

    // Static, because the translator is registered as a plain function pointer: its lambda can
    // capture nothing and must reach an object that outlives this function. The base ValueError
    // lets callers catch it as either type.
    static py::exception<CalculationError> error(m, "Error", PyExc_ValueError);
    py::register_exception_translator(
        [](std::exception_ptr thrown) { translateErrors(thrown, error); });

    // Types are registered before the functions that use them. For Conventions this is required:
    // the default argument of compute() below is converted to a Python object when it is bound,
    // which fails for a type not yet known.
    bindComputation(m);
    py::class_<Conventions>(m, "Conventions", "The conventions of the standard figures.");
    m.def("conventions", &conventions, py::arg("mean"), py::arg("returns"), py::arg("quantile"),
          py::arg("es_tail"), py::arg("covariance"), py::arg("test_period"),
          "The conventions of the standard figures from the keywords of run() and compute().");
    bindRates(m);
    // Only jobs has a default here; the other arguments must be given by the wrapping package.
    m.def("run", &run, py::arg("path"), py::arg("result_path"), py::arg("write"), py::arg("model"),
          py::arg("ewma"), py::arg("backtest"), py::arg("conventions"),
          py::arg("jobs") = std::optional<std::size_t>(),
          "Computes the document at the path without the GIL; with write, writes its\n"
          "result document to result_path, replaced by rename, when that is not None\n"
          "and every figure asked for could be computed. With jobs, the figures are\n"
          "computed on that many threads of the call's own, else on the process's pool.");
    // An empty list is the default that stands for "not given" in the dates, currencies and fx
    // arguments, so a plain book in one currency needs none of them.
    m.def("compute", &compute, py::arg("prices"), py::arg("values"), py::arg("names"),
          py::arg("confidence"), py::arg("horizon"), py::arg("model"), py::arg("ewma"),
          py::arg("backtest"), py::arg("currency"), py::arg("dates") = std::vector<std::string>(),
          py::arg("currencies") = std::vector<std::string>(),
          py::arg("fx_dates") = std::vector<std::string>(),
          py::arg("fx_codes") = std::vector<std::string>(),
          py::arg("fx_rates") = std::vector<std::vector<double>>(),
          py::arg("conventions") = Conventions(), py::arg("jobs") = std::optional<std::size_t>(),
          "Computes prices (observations by positions, oldest first) and position values\n"
          "without the GIL, reading a float64 array in place; dates, ISO texts oldest\n"
          "first, one per observation, or none; jobs as for run().");
    m.def("price_address", &priceAddress, py::arg("prices"),
          "The address compute() reads the prices at: the array's own for a float64 array.");
}
