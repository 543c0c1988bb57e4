// A calculation's figures as Python values.

#include "convert.hpp"

#include <calculator/numbertext.hpp>

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cmath>
#include <cstdlib>
#include <string>

namespace quorvex::python {

    namespace py = pybind11;

    // Formats the value and parses the text back, so that Python gets the number a reader of the
    // document would get: 1234.5678 becomes 1234.57.
    double printed(double value) {
        // NaN and the infinities are handed back directly, without a trip through text.
        if (!std::isfinite(value))
            return value;
        return std::strtod(describe(value).c_str(), nullptr);
    }

    // Needs the GIL, as it creates a Python object.
    py::str text(const std::string& bytes) {
        // Returns a new reference, or null with a Python error set. error_already_set carries that
        // error on; reinterpret_steal takes the reference over without adding one, which would
        // leak the string.
        PyObject* decoded =
            PyUnicode_DecodeUTF8(bytes.data(), static_cast<py::ssize_t>(bytes.size()), "replace");
        if (!decoded)
            throw py::error_already_set();
        return py::reinterpret_steal<py::str>(decoded);
    }

    namespace {

        //! the magnitude, as the result document prints its figures
        double printedMagnitude(double value) {
            // The sign goes before the rounding: -1234.5678 gives 1234.57.
            return printed(std::abs(value));
        }

        // The keys are the row's attribute names in the document, so they are spelled differently
        // from those of standardFigures().
        py::dict row(const ResultRow& r) {
            py::dict out;
            out["ProductName"] = text(r.productName);
            // The one figure of the row that keeps its sign, so a negative position value stays
            // negative here.
            out["CurrentValue"] = printed(r.currentValue);
            out["MarginalVaR"] = printedMagnitude(r.marginalVaR);
            out["MarginalVaRPercent"] = printedMagnitude(r.marginalVaRPercent);
            out["ComponentVaR"] = printedMagnitude(r.componentVaR);
            out["ComponentVaRPercent"] = printedMagnitude(r.componentVaRPercent);
            out["IncrementalVaR"] = printedMagnitude(r.incrementalVaR);
            out["IncrementalVaRPercent"] = printedMagnitude(r.incrementalVaRPercent);
            return out;
        }

        // Takes a pointer to a member, so one function serves every numeric column. The values are
        // copied unrounded.
        template <class Field>
        py::array_t<double> column(const std::vector<StandardPosition>& positions, Field field) {
            py::array_t<double> out(static_cast<py::ssize_t>(positions.size()));
            // A newly made one-dimensional array is contiguous, so plain indexing reaches each
            // element. Without positions the array has length 0 and the loop does not run.
            double* data = out.mutable_data();
            for (std::size_t i = 0; i < positions.size(); ++i)
                data[i] = positions[i].*field;
            return out;
        }

        // Given no base object, pybind11 copies the values, so the array stays valid after the
        // vector is gone.
        py::array_t<double> array(const std::vector<double>& values) {
            return py::array_t<double>(static_cast<py::ssize_t>(values.size()), values.data());
        }

    }

    py::dict documentFigures(const Results& results) {
        const ResultSummary& s = results.summary;
        py::dict out;
        // A magnitude as well, unlike CurrentValue in the rows: a negative portfolio value shows
        // without its sign.
        out["PortfolioValue"] = printedMagnitude(s.portfolioValue);
        out["VaR"] = printedMagnitude(s.var);
        out["VaRPercent"] = printedMagnitude(s.varPercent);
        out["ExpectedLoss"] = printedMagnitude(s.expectedLoss);
        out["ExpectedLossPercent"] = printedMagnitude(s.expectedLossPercent);
        out["UndiversifiedVaR"] = printedMagnitude(s.undiversifiedVaR);
        out["DiversificationBenefit"] = printedMagnitude(s.diversificationBenefit);
        out["ExpectedShortfall"] = printedMagnitude(s.expectedShortfall);
        out["ExpectedShortfallPercent"] = printedMagnitude(s.expectedShortfallPercent);
        // Rows keep the order of the results; with none, "VaRAnalysis" is an empty list.
        py::list rows;
        for (const ResultRow& r : results.rows)
            rows.append(row(r));
        out["VaRAnalysis"] = rows;
        return out;
    }

    // Figures pass at full precision here, not through printed(), so they can differ in the later
    // digits from their counterparts in documentFigures().
    py::dict standardFigures(const StandardFigures& s) {
        // The columns run in parallel: index i means the same position in productName and in every
        // figure.
        py::dict positions;
        py::list names;
        for (const StandardPosition& p : s.positions)
            names.append(text(p.productName));
        positions["productName"] = names;
        positions["value"] = column(s.positions, &StandardPosition::value);
        positions["volatility"] = column(s.positions, &StandardPosition::volatility);
        positions["standaloneVaR"] = column(s.positions, &StandardPosition::standaloneVaR);
        positions["marginalVaR"] = column(s.positions, &StandardPosition::marginalVaR);
        positions["componentVaR"] = column(s.positions, &StandardPosition::componentVaR);
        positions["componentShare"] = column(s.positions, &StandardPosition::componentShare);
        positions["componentES"] = column(s.positions, &StandardPosition::componentES);
        positions["incrementalVaR"] = column(s.positions, &StandardPosition::incrementalVaR);

        py::dict out;
        out["model"] = std::string(modelName(s.model));
        out["covariance"] = std::string(covarianceName(s.covariance));
        // Both branches must have one type for the conditional, hence the wrap in py::object.
        // Absent optionals become None, here and below.
        out["lambda"] = s.lambda ? py::object(py::float_(*s.lambda)) : py::none();
        out["shrinkageIntensity"] =
            s.shrinkageIntensity ? py::object(py::float_(*s.shrinkageIntensity)) : py::none();
        out["returns"] = std::string(returnsName(s.returns));
        // None under the historical model whatever s.mean holds, so that the flag is not read as
        // having had an effect there.
        out["mean"] = s.model == Model::historical ? py::object(py::none()) : py::bool_(s.mean);
        out["quantile"] =
            s.quantile ? py::object(py::str(std::string(quantileName(*s.quantile)))) : py::none();
        out["esTail"] =
            s.esTail ? py::object(py::str(std::string(tailName(*s.esTail)))) : py::none();
        out["observations"] = s.observations;
        // NaN is passed on as a Python nan, where the JSON writes null.
        out["var"] = s.var;
        out["expectedShortfall"] = s.expectedShortfall;
        out["pnlVolatility"] = s.pnlVolatility;
        out["undiversifiedVaR"] = s.undiversifiedVaR;
        out["diversificationBenefit"] = s.diversificationBenefit;
        out["positions"] = positions;
        return out;
    }

    // Without a backtest the result is None, not an empty dictionary, so callers can test for it
    // directly.
    py::object backtestFigures(const std::optional<Backtest>& b) {
        if (!b)
            return py::none();
        py::dict out;
        out["window"] = b->window;
        out["testPeriod"] = b->testPeriod ? py::object(py::int_(*b->testPeriod)) : py::none();
        out["tests"] = b->tests;
        out["exceptions"] = b->exceptions;
        out["expectedExceptions"] = b->expectedExceptions;
        out["kupiecPValue"] = b->kupiecPValue;
        // Gives both Christoffersen tests the same two keys.
        const auto ratio = [](const LikelihoodRatio& lr) {
            py::dict d;
            d["statistic"] = lr.statistic;
            d["pValue"] = lr.pValue;
            return d;
        };
        py::dict christoffersen;
        christoffersen["independence"] = ratio(b->independence);
        christoffersen["conditionalCoverage"] = ratio(b->conditionalCoverage);
        out["christoffersen"] = christoffersen;
        out["zone"] = b->zone;
        // The reason is given only when there is no zone; with one it is None.
        out["zoneReason"] = b->zone ? py::object(py::none()) : py::str(b->zoneReason);
        // Losses and VaRs are copied into arrays of their own, so they outlive the Computation.
        out["losses"] = array(b->losses);
        out["vars"] = array(b->vars);
        // None rather than an empty list when the backtest carries no dates.
        if (b->dates.empty())
            out["dates"] = py::none();
        else
            out["dates"] = b->dates;
        // The move passes the dictionary's reference on to the returned py::object instead of
        // taking another.
        return std::move(out);
    }

}
