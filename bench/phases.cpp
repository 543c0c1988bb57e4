// quorvex-bench-phases: one calculation of a document, as quorvex-var
// --quiet does it, printing the seconds of each step and the peak memory.
//
//     quorvex-bench-phases DOCUMENT RESULT
//
// prints one line: read=S estimate=S measures=S write=S peak_kb=K

#include <facade/VaR.hpp>

#include <sys/resource.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace quorvex {

    //! reads the step times a calculator keeps of its last run
    struct PhaseProbe {
        static void print(const CVaR& calculator) {
            const CVaR::Phases& p = calculator.phases_;
            rusage usage{};
            getrusage(RUSAGE_SELF, &usage);
            std::printf("read=%.6f estimate=%.6f measures=%.6f write=%.6f peak_kb=%ld\n", p.read,
                        p.estimate, p.measures, p.write, usage.ru_maxrss);
        }
    };

}

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: quorvex-bench-phases DOCUMENT RESULT\n");
        return 2;
    }
    quorvex::CVaR calculator{std::string(argv[2])};
    calculator.setConsole(quorvex::ConsoleWriter());
    std::wstring document = quorvex::CVaR::toWide(argv[1]);
    document.resize(std::wcslen(document.c_str()));
    std::wstring resultPath;
    if (calculator.ParametricVaR(document, resultPath) != 0) {
        std::fprintf(stderr, "quorvex-bench-phases: %s\n", calculator.lastError().c_str());
        return 1;
    }
    quorvex::PhaseProbe::print(calculator);
    return 0;
}
