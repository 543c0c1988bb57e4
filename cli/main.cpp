// quorvex-var: computes the parametric VaR of one input document.

#include <calculator/VaR.hpp>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <iostream>
#include <string>

#ifndef QUORVEX_VERSION
#define QUORVEX_VERSION "unknown"
#endif

namespace {

    const char* const usage =
        "usage: quorvex-var [--output FILE] [--quiet] [--incremental] DOCUMENT\n"
        "\n"
        "Computes the parametric Value-at-Risk of the portfolio in DOCUMENT and\n"
        "writes the result document to FILE (default: %s).\n"
        "\n"
        "  --output FILE   where the result document goes\n"
        "  --quiet         do not print the readers' trace\n"
        "  --incremental   compute only, write no result document\n"
        "  --help          show this text\n"
        "  --version       show the version\n"
        "\n"
        "Exit status: 0 success, 1 the calculation failed, 2 usage error.\n";

    std::wstring wide(const std::string& text) {
        std::wstring result = quorvex::CVaR::toWide(text);
        result.resize(std::wcslen(result.c_str()));
        return result;
    }

    int usageError(const std::string& message) {
        std::cerr << "quorvex-var: " << message << "\n"
                  << "Try 'quorvex-var --help'.\n";
        return 2;
    }

}

int main(int argc, char** argv) {
    std::string output = quorvex::CVaR::fixedResultPath();
    std::string document;
    bool quiet = false, incremental = false, haveDocument = false;

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::printf(usage, quorvex::CVaR::fixedResultPath().c_str());
            return 0;
        } else if (arg == "--version") {
            std::printf("quorvex-var %s\n", QUORVEX_VERSION);
            return 0;
        } else if (arg == "--quiet" || arg == "-q") {
            quiet = true;
        } else if (arg == "--incremental") {
            incremental = true;
        } else if (arg == "--output" || arg == "-o") {
            if (i + 1 >= argc)
                return usageError("--output needs a file name");
            output = argv[++i];
        } else if (arg.rfind("--output=", 0) == 0) {
            output = arg.substr(std::strlen("--output="));
        } else if (arg == "--") {
            if (i + 1 < argc && !haveDocument) {
                document = argv[++i];
                haveDocument = true;
            }
            if (i + 1 < argc)
                return usageError("only one document can be given");
        } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
            return usageError("unknown option " + arg);
        } else if (haveDocument) {
            return usageError("only one document can be given");
        } else {
            document = arg;
            haveDocument = true;
        }
    }
    if (!haveDocument)
        return usageError("no document given");
    if (output.empty())
        return usageError("--output needs a file name");

    quorvex::CVaR calculator(output);
    if (quiet)
        calculator.setConsole(quorvex::ConsoleWriter());

    long status = 0;
    if (incremental) {
        status = calculator.Incremental_VaR(wide(document));
    } else {
        std::wstring resultPath;
        status = calculator.ParametricVaR(wide(document), resultPath);
    }
    std::fflush(stdout);

    if (status != 0) {
        if (!calculator.lastLoadError().empty())
            std::cerr << "quorvex-var: cannot load " << calculator.lastLoadError() << "\n";
        std::cerr << "quorvex-var: " << calculator.lastError() << "\n";
        return 1;
    }
    return 0;
}
