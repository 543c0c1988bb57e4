// quorvex-bench-report: what the report's model comparison costs beside the
// run it comes with, inside one process.
//
//     quorvex-bench-report DOCUMENT REPEATS [--model M] [--backtest W] [--ewma L]
//
// Each repeat times, one after the other, the run as quorvex-var does it
// (read, compute, the standard figures and the backtest asked for), the
// other models of the comparison with their backtests, and the page. It
// prints one line of medians over the repeats and the median, smallest and
// largest share of the comparison in the run of the same repeat:
// run=S models=S page=S share=R share_min=R share_max=R

#include <facade/VaR.hpp>
#include <report/reportrun.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

    double median(std::vector<double> v) {
        std::sort(v.begin(), v.end());
        const std::size_t n = v.size();
        return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
    }

    template <class F> double seconds(F f) {
        const auto start = std::chrono::steady_clock::now();
        f();
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        return elapsed.count();
    }

}

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: quorvex-bench-report DOCUMENT REPEATS [--model M] "
                             "[--backtest W] [--ewma L]\n");
        return 2;
    }
    quorvex::StandardOptions options;
    for (int k = 3; k + 1 < argc; k += 2) {
        const std::string option = argv[k], value = argv[k + 1];
        if (option == "--model")
            options.model = quorvex::modelFromName(value).value_or(quorvex::Model::parametric);
        else if (option == "--backtest")
            options.backtestWindow = static_cast<std::size_t>(std::atol(value.c_str()));
        else if (option == "--ewma")
            options.ewmaLambda = std::atof(value.c_str());
    }
    const int repeats = std::max(1, std::atoi(argv[2]));
    std::vector<double> runs, models, pages, shares;
    std::size_t bytes = 0;
    for (int r = 0; r < repeats; ++r) {
        quorvex::CVaR calculator{std::string("/dev/null")};
        calculator.setConsole(quorvex::ConsoleWriter());
        quorvex::cli::ReportFigures figures;
        const double run = seconds([&] {
            if (calculator.Incremental_VaR(quorvex::CVaR::toWideText(argv[1])) != 0) {
                std::fprintf(stderr, "quorvex-bench-report: %s\n", calculator.lastError().c_str());
                std::exit(1);
            }
            figures = quorvex::cli::reportFigures(calculator.inputs(), options, false);
        });
        const double others = seconds(
            [&] { figures.compared = quorvex::cli::otherModels(calculator.inputs(), options); });
        const double page = seconds([&] {
            bytes = quorvex::cli::reportPage({calculator.inputs(), &calculator.results(), figures},
                                             {"bench", {{"Document", argv[1]}}, std::nullopt},
                                             options)
                        .size();
        });
        runs.push_back(run);
        models.push_back(others);
        pages.push_back(page);
        shares.push_back(others / run);
    }
    std::printf("run=%.4f models=%.4f page=%.4f share=%.4f share_min=%.4f share_max=%.4f "
                "page_bytes=%zu\n",
                median(runs), median(models), median(pages), median(shares),
                *std::min_element(shares.begin(), shares.end()),
                *std::max_element(shares.begin(), shares.end()), bytes);
    return 0;
}
