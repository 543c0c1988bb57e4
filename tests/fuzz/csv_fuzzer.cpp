// Fuzz target: the bytes are a prices file and a positions file, split at
// the first zero byte. An input the CSV reader accepts must give a
// well-formed document, and computing that document must give the result
// document that the CSV's plain values give.

#include <sections/csv.hpp>

#include <facade/VaR.hpp>
#include <calculator/results.hpp>

#include <libxml/parser.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

    // Set once by LLVMFuzzerInitialize. Every input reuses the same two file names inside it, so
    // each computed input overwrites the files of the one before.
    std::string folder;

    // Ends in abort() so that the fuzzer records the input as a crash; a plain return would let
    // the violation pass unnoticed.
    [[noreturn]] void violated(const char* what, const std::string& detail) {
        std::fprintf(stderr, "violated: %s\n%s\n", what, detail.c_str());
        std::abort();
    }

    std::string readFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

    // Network access is off and the parser's own messages are silenced, so the null document is
    // the one sign of failure. xmlFreeDoc accepts null, so both outcomes share the same path.
    bool wellFormed(const std::string& text) {
        xmlDocPtr doc =
            xmlReadMemory(text.data(), static_cast<int>(text.size()), "converted.xml", nullptr,
                          XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
        const bool ok = doc != nullptr;
        xmlFreeDoc(doc);
        return ok;
    }

    // the result document of the plain values; empty when the computation fails
    std::string fromInputs(const quorvex::Inputs& inputs) {
        try {
            const quorvex::Results results = quorvex::compute(inputs);
            // A result that is not finite is mapped to the same empty string as an exception, and
            // the caller then skips the comparison.
            return results.finite() ? quorvex::resultDocument(results) : std::string();
        } catch (const std::exception&) {
            return std::string();
        }
    }

}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // string literal.
    char name[] = "/tmp/quorvex-csv-fuzz-XXXXXX";
    if (!::mkdtemp(name))
        std::abort();
    folder = name;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    // The bytes "a\0b" give prices "a" and positions "b". Without a zero byte, substr(0, npos)
    // takes the whole input as prices, and a fixed positions file with one unit of ALPHA stands
    // in, so plain price files are useful inputs too.
    const std::size_t split = input.find('\0');
    const std::string prices = input.substr(0, split);
    const std::string positions =
        split == std::string::npos ? "product,quantity\nALPHA,1\n" : input.substr(split + 1);

    quorvex::cli::CsvPortfolio portfolio;
    try {
        // Only CsvError counts as a proper rejection. Any other exception leaves the target and is
        // reported as a finding.
        portfolio = quorvex::cli::readCsvPortfolio(prices, "prices.csv", positions, "positions.csv",
                                                   quorvex::cli::CsvParameters());
    } catch (const quorvex::cli::CsvError&) {
        return 0;
    }
    const std::string document = quorvex::cli::toDocument(portfolio);
    if (!wellFormed(document))
        violated("the converted document is not well-formed", document);

    const std::string expected = fromInputs(quorvex::cli::toInputs(portfolio));
    if (expected.empty())
        return 0;
    const std::string path = folder + "/converted.xml";
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // calculator opens the file.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << document;
    quorvex::CVaR calculator(folder + "/VaR.txt");
    calculator.setConsole({});
    std::wstring resultPath;
    if (calculator.ParametricVaR(quorvex::CVaR::toWide(path), resultPath) != 0)
        violated("the converted document does not compute",
                 calculator.lastError() + "\n" + document);
    if (readFile(folder + "/VaR.txt") != expected)
        violated("the converted document gives another result", document);
    return 0;
}
