// quorvex-bench-standard: the standard figures and the backtest of random
// plain inputs, timed apart from any document.
//
//     quorvex-bench-standard POSITIONS OBSERVATIONS WINDOW
//
// prints one line per model: model=M figures=S backtest=S, then
// peak_kb=K: the process's largest resident size, which an n x n matrix
// would dominate at large n.

#include <calculator/standard.hpp>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace {

    // Builds a one-factor book: a return is 0.7 times a shared market move plus the position's own
    // noise of the same spread, so two positions correlate at about 0.49 / 1.49 = 0.33. The fixed
    // seed repeats the figures from run to run. The oldest prices that estimate() checks for are
    // not set here.
    quorvex::Inputs randomInputs(std::size_t n, std::size_t N) {
        std::mt19937 generator(20261221);
        std::normal_distribution<double> normal(0.0, 0.01);
        quorvex::Inputs in;
        in.returns = quorvex::ReturnMatrix(n, N);
        // The market is drawn whole before the first position, then position by position, so with
        // the same N a larger book begins with the same returns as a smaller one.
        std::vector<double> market(N);
        for (double& m : market)
            m = normal(generator);
        for (std::size_t i = 0; i < n; ++i) {
            in.names.push_back("P" + std::to_string(i));
            // Every fifth position is short. Five positions add up to 4 * 1500 - 1000 = 5000, and
            // no n above zero gives a total of zero.
            in.values.push_back(i % 5 == 0 ? -1000.0 : 1500.0);
            for (std::size_t t = 0; t < N; ++t)
                in.returns(i, t) = 0.7 * market[t] + normal(generator);
        }
        in.holdingPeriod = 10.0;
        in.confidenceLevel = 99.0;
        return in;
    }

    // Keeps the fastest of three runs, since other load on the machine can only add time. f runs
    // three times, so whatever it accumulates is counted three times.
    template <class F> double seconds(F f) {
        double best = 1e300;
        for (int repeat = 0; repeat < 3; ++repeat) {
            const auto start = std::chrono::steady_clock::now();
            f();
            const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
            best = std::min(best, elapsed.count());
        }
        return best;
    }

}

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: quorvex-bench-standard POSITIONS OBSERVATIONS WINDOW\n");
        return 2;
    }
    const auto n = static_cast<std::size_t>(std::atol(argv[1]));
    const auto N = static_cast<std::size_t>(std::atol(argv[2]));
    const auto W = static_cast<std::size_t>(std::atol(argv[3]));
    const quorvex::Inputs inputs = randomInputs(n, N);

    using quorvex::Model;
    using quorvex::StandardOptions;
    struct Case {
        const char* name;
        StandardOptions options;
    };
    // The change is applied after the model is set, on otherwise default options, so a case states
    // only what it varies.
    const auto with = [](Model model, auto change) {
        StandardOptions o;
        o.model = model;
        change(o);
        return o;
    };
    const auto same = [](StandardOptions&) {};
    const Case cases[] = {
        {"parametric", with(Model::parametric, same)},
        {"ewma", with(Model::parametric, [](StandardOptions& o) { o.ewmaLambda = 0.94; })},
        {"historical", with(Model::historical, same)},
        {"cornish-fisher", with(Model::cornishFisher, same)},
        {"parametric/mean", with(Model::parametric, [](StandardOptions& o) { o.mean = true; })},
        {"parametric/arithmetic",
         with(Model::parametric,
              [](StandardOptions& o) { o.returns = quorvex::Returns::arithmetic; })},
        {"parametric/shrinkage",
         with(Model::parametric,
              [](StandardOptions& o) { o.covariance = quorvex::Covariance::shrinkage; })},
        {"historical/interpolated/fractional",
         with(Model::historical,
              [](StandardOptions& o) {
                  o.quantile = quorvex::QuantileRule::interpolated;
                  o.esTail = quorvex::TailRule::fractional;
              })},
        {"cornish-fisher/mean",
         with(Model::cornishFisher, [](StandardOptions& o) { o.mean = true; })},
        {"all", with(Model::parametric, [](StandardOptions& o) { o.allModels = true; })},
    };
    // Takes a value from each calculation and is printed at the end, so the compiler cannot drop
    // the timed work as unused.
    double sink = 0.0;
    for (const Case& c : cases) {
        StandardOptions options = c.options;
        const double figures = seconds([&] {
            if (options.allModels)
                for (const quorvex::StandardFigures& f : quorvex::standardModels(inputs, options))
                    sink += f.var;
            else
                sink += quorvex::standardFigures(inputs, options).var;
        });
        // Set only after the figures are timed, so that their time is taken without this window.
        // The copy is needed because the cases are const.
        options.backtestWindow = W;
        const double tested = seconds([&] {
            sink += static_cast<double>(quorvex::backtest(inputs, options).exceptions);
        });
        std::printf("model=%s figures=%.6f backtest=%.6f\n", c.name, figures, tested);
    }
    // Read last: the peak belongs to the whole process, inputs and all cases together, and cannot
    // be assigned to one model.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak_kb=%ld checksum=%g\n", usage.ru_maxrss, sink);
    return 0;
}
