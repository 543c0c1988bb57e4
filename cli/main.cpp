// quorvex-var: computes the parametric VaR of one input document, or of a
// batch of them.

#include "arguments.hpp"
#include "csvcommand.hpp"
#include "dispatch.hpp"
#include "options.hpp"
#include "rates.hpp"
#include <files/files.hpp>

#include <CLI/CLI.hpp>

#include <optional>
#include <string>

int main(int argc, char** argv) {
    quorvex::cli::Arguments arguments(argc, argv);
    argc = arguments.count();
    argv = arguments.values();
    quorvex::cli::installSignalCleanup();
    // The command word has to come first; a document named convert can be given as ./convert. The
    // subcommand gets the word itself as argv[0].
    if (argc > 1 && std::string(argv[1]) == "convert")
        return quorvex::cli::convertCommand(argc - 1, argv + 1);
    if (argc > 1 && std::string(argv[1]) == "rates")
        return quorvex::cli::ratesCommand(argc - 1, argv + 1);

    quorvex::cli::ToolOptions options;
    CLI::App app("", "quorvex-var");
    quorvex::cli::addToolOptions(app, options);
    // A status means the run is over, as after --help, --version or a usage error; without one,
    // options is ready for runTool().
    if (const std::optional<int> status = quorvex::cli::parseToolOptions(app, argc, argv, options))
        return *status;
    return quorvex::cli::runTool(app, options);
}
