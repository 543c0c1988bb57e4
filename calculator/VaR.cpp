// The calculator's state, its run sequence and the facade that the
// automation interface and the command-line tool call.

#include <calculator/VaR.hpp>
#include <document/xmldom.hpp>

#include <ql/errors.hpp>

#include <chrono>
#include <cstdio>
#include <cwchar>
#include <exception>

namespace quorvex {

    ConsoleWriter standardOutput() {
        return [](std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); };
    }

    const std::string& CVaR::fixedResultPath() {
#ifdef _WIN32
        static const std::string path = "c:\\temp\\VaR.txt";
#else
        static const std::string path = "/tmp/VaR.txt";
#endif
        return path;
    }

    CVaR::CVaR() : CVaR(fixedResultPath()) {}

    CVaR::CVaR(std::string resultPath)
    : resultPath_(std::move(resultPath)), console_(standardOutput()) {}

    void CVaR::print(std::string_view text) const {
        if (console_)
            console_(text);
    }

    double CVaR::run(const std::string& path) {
        portfolioTable.clear();
        priceTable.clear();
        exchangeRateTable.clear();
        priceSeries.clear();
        positionCount = 0.0;
        dayCount = 0.0;
        exchangeRateCount = 0.0;
        lastLoadError_.clear();

        // A table that lacks rows or cells ends the run, but only once every
        // reader has walked its section: the trace stays the whole walk.
        std::exception_ptr readerError;
        const auto read = [&readerError](auto&& step) {
            try {
                step();
            } catch (const QuantLib::Error&) {
                if (!readerError)
                    readerError = std::current_exception();
            }
        };
        using clock = std::chrono::steady_clock;
        const auto seconds = [](clock::time_point from, clock::time_point to) {
            return std::chrono::duration<double>(to - from).count();
        };
        const clock::time_point started = clock::now();
        {
            // the four readers walk one load of the document, released
            // before the platform's DOM is
            const xml::ThreadScope scope;
            struct Release {
                CVaR& calculator;
                ~Release() { calculator.releaseDocument(); }
            } release{*this};
            if (scope.ok())
                shareDocument(path);
            read([&] { readParameters(path); });
            read([&] { readExchangeRates(path); });
            read([&] { readPortfolio(path); });
            read([&] { readPriceSeries(path); });
        }
        if (readerError)
            std::rethrow_exception(readerError);

        const clock::time_point readDone = clock::now();
        phases_.read = seconds(started, readDone);

        // the three measures share one estimation of the unchanged inputs
        ReturnMoments moments;
        estimateMoments(moments);
        estimatePortfolioReturns(moments);
        const clock::time_point estimated = clock::now();
        phases_.estimate = seconds(readDone, estimated);
        portfolioVaR = portfolioVaRFrom(moments);
        marginalVaRFrom(moments);
        incrementalVaRFrom(moments);
        fillResults();
        phases_.measures = seconds(estimated, clock::now());
        return 0.0;
    }

    namespace {

        std::string utf8Path(const std::wstring& path) {
            // the path goes to the readers whole, never cut at a character
            // that a narrow code page could not hold
            std::string narrow;
            CVaR::toNarrow(path.c_str(), narrow, CP_UTF8_PAGE);
            if (!narrow.empty())
                narrow.pop_back();
            return narrow;
        }

    }

    long CVaR::calculate(const std::wstring& fileName, bool write) {
        lastError_.clear();
        try {
            run(utf8Path(fileName));
            if (write)
                writeResult();
            return 0;
        } catch (const std::exception& e) {
            lastError_ = e.what();
        } catch (...) {
            lastError_ = "unexpected failure";
        }
        print("unknown error\n");
        return 1;
    }

    long CVaR::Historical_Price_Data() {
        loadPriceTable("XML.xml");
        return 0;
    }

    long CVaR::Portfolio_Data() {
        loadPortfolioTable("XML.xml");
        return 0;
    }

    long CVaR::ParametricVaR(const std::wstring& fileName, std::wstring& resultPath) {
        const long status = calculate(fileName, true);
        if (status != 0)
            return status;
        resultFileName = resultPath_;
        resultPath = toWide(resultFileName);
        resultPath.resize(std::wcslen(resultPath.c_str()));
        return 0;
    }

    long CVaR::Marginal_VaR() {
        return 0;
    }

    long CVaR::Incremental_VaR(const std::wstring& fileName) {
        return calculate(fileName, false);
    }

    long CVaR::ParamVaR() {
        return 0;
    }

}
