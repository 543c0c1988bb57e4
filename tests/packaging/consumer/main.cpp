// Computes a document through the installed library and prints its VaR.
//   consumer DOCUMENT RESULT

#include <facade/VaR.hpp>
#include <currencies/currencies.hpp>
#include <riskframework/riskmetrics_var.hpp>

#include <ql/errors.hpp>

#include <cstdio>
#include <string>

namespace {

    // the framework's own checks run in its library
    struct Constant : quorvex::PVaR {
        using PVaR::PVaR;
        // Makes the class complete enough to build; frameworkCheck only constructs the object and
        // does not ask for this value.
        QuantLib::Real valueAtRisk() const override { return 0.0; }
    };

    // Passes a null second argument and returns the message of the QuantLib error the constructor
    // throws, or "no error" if it accepts the arguments. Other exception types are not caught
    // here.
    std::string frameworkCheck() {
        try {
            Constant var(quorvex::USDCurrency(), nullptr, 0.99);
        } catch (const QuantLib::Error& e) {
            return e.what();
        }
        return "no error";
    }

}

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: consumer DOCUMENT RESULT\n");
        return 2;
    }
    quorvex::CVaR calculator(argv[2]);
    calculator.setConsole({});
    std::wstring resultPath;
    // The summary and currency are read only after a zero status. The exit code is 2 for wrong
    // arguments and 1 for a failed calculation.
    if (calculator.ParametricVaR(quorvex::CVaR::toWide(argv[1]).c_str(), resultPath) != 0) {
        std::fprintf(stderr, "consumer: %s\n", calculator.lastError().c_str());
        return 1;
    }
    std::printf("VaR %.2f %s\n", calculator.summary.VaR.value(),
                calculator.parameters.reportingCurrency.code().c_str());
    std::printf("framework: %s\n", frameworkCheck().c_str());
    return 0;
}
