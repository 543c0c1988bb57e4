// The calculator's state, its run sequence and the facade that the
// automation interface and the command-line tool call.

#include <facade/VaR.hpp>
#include <document/xmldom.hpp>

#include <ql/errors.hpp>

#include <chrono>
#include <cstdio>
#include <exception>
#include <new>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <cerrno>
#endif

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

    namespace {

        //! A console that failed: it ends the run, whatever step printed.
        struct ConsoleFailure : std::runtime_error {
            using std::runtime_error::runtime_error;
        };

    }

    void CVaR::print(std::string_view text) const {
        if (!console_)
            return;
        try {
            console_(text);
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception& e) {
            throw ConsoleFailure(std::string("cannot write the trace: ") + e.what());
        } catch (...) {
            throw ConsoleFailure("cannot write the trace");
        }
    }

    double CVaR::run(const std::string& path) {
        portfolioTable.clear();
        priceTable.clear();
        exchangeRateTable.clear();
        priceSeries.clear();
        priceRows_.reset();
        streamedReturns_ = ReturnMatrix();
        streamedOldest_.clear();
        streamedSeries_ = false;
        positionCount = 0.0;
        dayCount = 0.0;
        exchangeRateCount = 0.0;
        lastLoadError_.clear();
        computed_ = false;

        using clock = std::chrono::steady_clock;
        const auto seconds = [](clock::time_point from, clock::time_point to) {
            return std::chrono::duration<double>(to - from).count();
        };
        const clock::time_point started = clock::now();
        readSections(path);
        inputs_ = inputsFromSections();
        const clock::time_point readDone = clock::now();
        phases_.read = seconds(started, readDone);

        // the measures share one estimation of the inputs
        Moments moments = estimate(inputs_);
        fillEstimates(moments);
        const clock::time_point estimated = clock::now();
        phases_.estimate = seconds(readDone, estimated);
        Measures measures = measure(inputs_, moments);
        fillMeasures(measures);
        Results figures = quorvex::results(inputs_, std::move(moments), std::move(measures));
        // a figure that is not a number fails the run, naming its cause
        QL_REQUIRE(figures.finite(), nonFiniteCause(path, figures));
        for (std::size_t k = 0; k < figures.unroundedZeros; ++k)
            print("unknown error\n");
        fillResults(figures);
        results_ = std::move(figures);
        computed_ = true;
        phases_.measures = seconds(estimated, clock::now());
        return 0.0;
    }

    void CVaR::readSections(const std::string& path) {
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
        {
            // the four readers walk one load of the document, released
            // before the platform's DOM is
            const xml::ThreadScope scope;
            struct Release {
                CVaR& calculator;
                ~Release() { calculator.releaseDocument(); }
            } release{*this};
            QL_REQUIRE(scope.ok(),
                       "cannot load " << path << ": the XML parser cannot start on this thread");
            shareDocument(path);
            // a document that does not load ends the run with that cause alone
            const xml::LoadResult& loaded = sharedLoadResult();
            if (!loaded) {
                lastLoadError_ = loadFailure(loaded);
                QL_FAIL("cannot load " << lastLoadError_);
            }
            read([&] { readParameters(path); });
            read([&] { readExchangeRates(path); });
            read([&] { readPortfolio(path); });
            read([&] { readPriceSeries(path); });
        }
        if (readerError)
            std::rethrow_exception(readerError);
    }

    void CVaR::fillEstimates(const Moments& moments) {
        weights = moments.weights;
        portfolioValue = moments.portfolioValue;
        portfolioMeanReturn = moments.portfolioMeanReturn;
        undiversifiedVolatility = moments.undiversifiedVolatility;
    }

    void CVaR::fillMeasures(const Measures& measures) {
        confidenceQuantile = measures.confidenceQuantile;
        expectedShortfall = measures.expectedShortfall;
        portfolioVaR = measures.portfolioVaR;
        marginalVaR = measures.marginalVaR;
        componentVaR = measures.componentVaR;
        incrementalVaR = measures.incrementalVaR;
    }

    void CVaR::fillResults(const Results& figures) {
        const QuantLib::Currency& c = parameters.reportingCurrency;
        const auto money = [&c](double amount) { return QuantLib::Money(amount, c); };
        const ResultSummary& s = figures.summary;
        summary.PortfolioValue = money(s.portfolioValue);
        summary.VaR = money(s.var);
        summary.VaRPercent = s.varPercent;
        summary.ExpectedLoss = money(s.expectedLoss);
        summary.ExpectedLossPercent = s.expectedLossPercent;
        summary.UndiversifiedVaR = money(s.undiversifiedVaR);
        summary.DiversificationBenefit = s.diversificationBenefit;
        summary.ExpectedShortfall = money(s.expectedShortfall);
        summary.ExpectedShortfallPercent = s.expectedShortfallPercent;

        analysis.assign(figures.rows.size(), VaR_Analysis());
        for (std::size_t i = 0; i < figures.rows.size(); ++i) {
            const ResultRow& from = figures.rows[i];
            VaR_Analysis& row = analysis[i];
            row.ProductName = portfolio[i].productName;
            row.CurrentValue = money(from.currentValue);
            row.MarginalVaR = money(from.marginalVaR);
            row.MarginalVaRPercent = from.marginalVaRPercent;
            row.ComponentVaR = money(from.componentVaR);
            row.ComponentVaRPercent = from.componentVaRPercent;
            row.IncrementalVaR = money(from.incrementalVaR);
            row.IncrementalVaRPercent = from.incrementalVaRPercent;
        }
    }

    QuantLib::Matrix CVaR::estimateCovariance() const {
        QL_REQUIRE(computed_, "the covariance needs a completed run of the inputs last read");
        return sampleCovariance(inputs_, results_.moments);
    }

    double CVaR::round(double value, unsigned int precision) {
        std::size_t refused = 0;
        const double rounded = roundHalfAway(value, precision, refused);
        if (refused > 0)
            print("unknown error\n");
        return rounded;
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

    namespace {

        //! whether nothing at all is at the path (as opposed to a file that cannot be read)
        bool nothingAt(const std::string& path) {
#ifdef _WIN32
            const int size = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
            if (size <= 0)
                return false;
            std::wstring wide(static_cast<std::size_t>(size), L'\0');
            MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wide.data(), size);
            if (GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES)
                return false;
            const DWORD error = GetLastError();
            return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
#else
            struct stat status {};
            return ::stat(path.c_str(), &status) != 0 && (errno == ENOENT || errno == ENOTDIR);
#endif
        }

    }

    long CVaR::calculate(const std::wstring& fileName, bool write) {
        lastError_.clear();
        lastFailure_ = Failure::none;
        lastWriteError_ = 0;
        std::string path;
        bool writing = false;
        try {
            path = utf8Path(fileName);
            if (path.empty()) {
                lastFailure_ = Failure::noPath;
                QL_FAIL("no document path given");
            }
            run(path);
            if (write) {
                writing = true;
                writeResult();
            }
            return 0;
        } catch (const std::bad_alloc&) {
            lastError_ = "out of memory while computing " + path;
        } catch (const ResultWriteError& e) {
            lastError_ = e.what();
            lastWriteError_ = e.code();
        } catch (const std::exception& e) {
            lastError_ = e.what();
        } catch (...) {
            lastError_ = "unexpected failure";
        }
        if (lastFailure_ == Failure::none) {
            if (writing)
                lastFailure_ = Failure::write;
            else if (!lastLoadError_.empty())
                lastFailure_ = nothingAt(path) ? Failure::missingFile : Failure::load;
            else
                lastFailure_ = Failure::compute;
        }
        try {
            print("unknown error\n");
        } catch (...) {
            // a console that fails has given its reason already
        }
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
        resultPath = toWideText(resultFileName);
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
