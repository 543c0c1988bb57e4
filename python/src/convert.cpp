// The calculator's figures as Python values.

#include "convert.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace quorvex::python {

    namespace py = pybind11;

    double printed(double value) {
        if (!std::isfinite(value))
            return value;
        char text[64];
        const auto end =
            std::to_chars(text, text + sizeof text - 1, value, std::chars_format::general, 6).ptr;
        *end = '\0';
        return std::strtod(text, nullptr);
    }

    namespace {

        std::string withoutZero(std::string text) {
            if (!text.empty() && text.back() == '\0')
                text.pop_back();
            return text;
        }

        py::dict row(const CVaR::VaR_Analysis& r) {
            py::dict out;
            out["ProductName"] = py::str(withoutZero(r.ProductName));
            out["CurrentValue"] = printed(r.CurrentValue.value());
            out["MarginalVaR"] = printed(std::abs(r.MarginalVaR.value()));
            out["MarginalVaRPercent"] = printed(std::abs(r.MarginalVaRPercent));
            out["ComponentVaR"] = printed(std::abs(r.ComponentVaR.value()));
            out["ComponentVaRPercent"] = printed(std::abs(r.ComponentVaRPercent));
            out["IncrementalVaR"] = printed(std::abs(r.IncrementalVaR.value()));
            out["IncrementalVaRPercent"] = printed(std::abs(r.IncrementalVaRPercent));
            return out;
        }

    }

    py::dict documentFigures(const CVaR& calculator) {
        const CVaR::VaR_Summary& s = calculator.summary;
        py::dict out;
        out["PortfolioValue"] = printed(std::abs(s.PortfolioValue.value()));
        out["VaR"] = printed(std::abs(s.VaR.value()));
        out["VaRPercent"] = printed(std::abs(s.VaRPercent));
        out["ExpectedLoss"] = printed(std::abs(s.ExpectedLoss.value()));
        out["ExpectedLossPercent"] = printed(std::abs(s.ExpectedLossPercent));
        out["UndiversifiedVaR"] = printed(std::abs(s.UndiversifiedVaR.value()));
        out["DiversificationBenefit"] = printed(std::abs(s.DiversificationBenefit));
        out["ExpectedShortfall"] = printed(std::abs(s.ExpectedShortfall.value()));
        out["ExpectedShortfallPercent"] = printed(std::abs(s.ExpectedShortfallPercent));
        py::list rows;
        for (const CVaR::VaR_Analysis& r : calculator.analysis)
            rows.append(row(r));
        out["VaRAnalysis"] = rows;
        return out;
    }

}
