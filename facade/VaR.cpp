// The calculator's state, its run sequence and the facade that the
// automation interface and the command-line tool call.

#include <facade/VaR.hpp>
#include <sections/sectionreader.hpp>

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

    // Writes by length instead of as a C string, so the text needs no terminator and zero
    // characters inside it are passed on. No line end is added; callers supply their own.
    ConsoleWriter standardOutput() {
        return [](std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); };
    }

    // The string is a local static, built on first use, so the returned reference stays valid for
    // later callers.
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

    // An empty console means silence. Memory exhaustion passes through unchanged so that calculate
    // can report it as such; other failures become a ConsoleFailure, whose text reaches
    // lastError() through calculate's general handler.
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

    namespace {

        //! the cells as the members hold them: each with a final zero character
        CVaR::TextTable withZeros(sections::TextTable&& table) {
            // An empty cell becomes a single zero character, so a converted cell is never empty.
            // Code that tests for missing text must allow for that.
            for (std::vector<std::string>& row : table)
                for (std::string& cell : row)
                    cell += '\0';
            return std::move(table);
        }

        //! the members' cells as the readers take them: without the final zero
        sections::TextTable withoutZeros(CVaR::TextTable&& table) {
            // At most one zero is removed, which undoes withZeros: "12" gains a zero on the way
            // into the members and is "12" again here. A cell without a final zero is left as it
            // is.
            for (std::vector<std::string>& row : table)
                for (std::string& cell : row)
                    if (!cell.empty() && cell.back() == '\0')
                        cell.pop_back();
            return std::move(table);
        }

        std::string withoutZero(std::string text) {
            if (!text.empty() && text.back() == '\0')
                text.pop_back();
            return text;
        }

        //! the parameters as the readers take them: the model without the final zero
        sections::Parameters plain(sections::Parameters parameters) {
            parameters.varModel = withoutZero(std::move(parameters.varModel));
            return parameters;
        }

        //! the portfolio records of the table's first `n` data rows
        std::vector<CVaR::PortfolioRecord> records(const CVaR::TextTable& table, std::size_t n) {
            // Row 0 holds the headers, so position r comes from row r + 1. With n = 3 and a table
            // of three rows, two records are filled and the third keeps its defaults. A data row
            // must have at least 11 cells, since they are indexed up to 10 without a check.
            std::vector<CVaR::PortfolioRecord> out(n);
            for (std::size_t r = 0; r < n && r + 1 < table.size(); ++r) {
                const std::vector<std::string>& cells = table[r + 1];
                CVaR::PortfolioRecord& position = out[r];
                position.portfolioText = table[0].empty() ? std::string() : table[0][0];
                position.text0 = cells[0];
                position.text1 = cells[1];
                position.productName = cells[2];
                // The currency has to be set before the unit price, which is built with it; the
                // market value below then inherits it from the unit price.
                position.priceCurrency = CVaR::currencyFromCode(cells[5]);
                position.unitPrice =
                    QuantLib::Money(CVaR::toDouble(cells[3]), position.priceCurrency);
                position.quantity = CVaR::toDouble(cells[4]);
                position.number8 = CVaR::toDouble(cells[8]);
                position.number9 = CVaR::toDouble(cells[9]);
                position.text10 = cells[10];
                position.marketValue = position.unitPrice * position.quantity;
            }
            return out;
        }

        //! per position: its returns, then its oldest price, as the series were read
        std::vector<std::vector<double>> seriesOf(const double* returns, std::size_t n,
                                                  std::size_t days, const double* oldest) {
            // A series of d prices gives d - 1 returns, stored position after position. With days
            // = 4, position 2 takes returns 6 to 8 and then its oldest price, four values in all.
            // The test on days keeps the unsigned subtraction from wrapping at 0; with one day the
            // series is just the oldest price.
            const std::size_t N = days >= 2 ? days - 1 : 0;
            std::vector<std::vector<double>> out(n);
            for (std::size_t p = 0; p < n; ++p) {
                out[p].reserve(days);
                out[p].assign(returns + p * N, returns + (p + 1) * N);
                if (days >= 1)
                    out[p].push_back(oldest[p]);
            }
            return out;
        }

    }

    // Reads the document, estimates, measures and rounds, copying each stage into the public
    // members as it completes. A failure leaves as an exception, so members of later stages keep
    // what they held before. The return value is constant; the figures are in the members.
    double CVaR::run(const std::string& path) {
        portfolioTable.clear();
        priceTable.clear();
        exchangeRateTable.clear();
        priceSeries.clear();
        positionCount = 0.0;
        dayCount = 0.0;
        exchangeRateCount = 0.0;
        lastLoadError_.clear();
        // Withdrawn before the old reading is dropped, so estimateCovariance refuses to pair new
        // inputs with the moments of an earlier run if this one stops midway.
        computed_ = false;
        reading_ = sections::Reading();

        using clock = std::chrono::steady_clock;
        const auto seconds = [](clock::time_point from, clock::time_point to) {
            return std::chrono::duration<double>(to - from).count();
        };
        const clock::time_point started = clock::now();
        {
            sections::SectionReader reader({console_, warnings_, true, std::string()});
            // parameters the document does not give keep their values
            reader.sections().parameters = plain(parameters);
            try {
                reader.readSections(path);
            } catch (const sections::LoadError& e) {
                // The stored reason is also what calculate uses to tell a document that does not
                // load from one that cannot be computed. On this path the member tables stay
                // cleared.
                lastLoadError_ = e.failure();
                throw;
            } catch (...) {
                // what the readers found stays for the hosts to see
                fillSections(reader.sections());
                throw;
            }
            // The tables move on to the members, while parameters and exchange rates are copied,
            // so reading_ keeps them. Its inputs stay in place too, for the estimation below and
            // for a later estimateCovariance.
            reading_ = reader.take(path);
            sections::Sections read;
            read.portfolioTable = std::move(reading_.portfolioTable);
            read.priceTable = std::move(reading_.priceTable);
            read.exchangeRateTable = std::move(reading_.exchangeRateTable);
            read.positionCount = reading_.positionCount;
            read.dayCount = reading_.dayCount;
            read.exchangeRateCount = reading_.exchangeRateCount;
            read.parameters = reading_.parameters;
            read.exchangeRates = reading_.exchangeRates;
            fillSections(read);
            const Inputs& inputs = reading_.inputs;
            // Must follow fillSections, because the records are cut from the member table and not
            // from the reader's.
            portfolio = records(portfolioTable, inputs.names.size());
            // A streamed reading leaves priceSeries empty, as cleared at the start. Otherwise the
            // returns are taken as one block from row 0, with dayCount - 1 values per position.
            if (!reading_.streamed && inputs.returns.positions() > 0)
                priceSeries = seriesOf(inputs.returns.row(0), inputs.returns.positions(),
                                       static_cast<std::size_t>(dayCount),
                                       inputs.oldestPrices.data());
        }
        const Inputs& inputs = reading_.inputs;
        const clock::time_point readDone = clock::now();
        phases_.read = seconds(started, readDone);

        // the measures share one estimation of the inputs
        Moments moments = estimate(inputs);
        // Copied out now, because the moments are moved into the results further down and are not
        // to be read after that. The same holds for the measures.
        fillEstimates(moments);
        const clock::time_point estimated = clock::now();
        phases_.estimate = seconds(readDone, estimated);
        Measures measures = measure(inputs, moments);
        fillMeasures(measures);
        Results figures = quorvex::results(inputs, std::move(moments), std::move(measures));
        // a figure that is not a number fails the run, naming its cause
        sections::requireFinite(reading_, figures);
        // Prints the line once per counted figure, so a count of 2 gives two lines. A console that
        // throws here ends the run before the summary is filled and computed_ is set.
        for (std::size_t k = 0; k < figures.unroundedZeros; ++k)
            print("unknown error\n");
        fillResults(figures);
        results_ = std::move(figures);
        // Set once the results are stored and the members filled, so a true flag means that
        // reading_ and results_ belong together.
        computed_ = true;
        phases_.measures = seconds(estimated, clock::now());
        return 0.0;
    }

    // Empties the tables, parameters and exchange rates of its argument by moving them; the counts
    // are copied. Both run and readOne come through here, which keeps the final-zero convention of
    // the members in one place.
    void CVaR::fillSections(sections::Sections& read) {
        portfolioTable = withZeros(std::move(read.portfolioTable));
        priceTable = withZeros(std::move(read.priceTable));
        exchangeRateTable = withZeros(std::move(read.exchangeRateTable));
        positionCount = read.positionCount;
        dayCount = read.dayCount;
        exchangeRateCount = read.exchangeRateCount;
        // Has to be worked out before the next line overwrites the old parameters. The model stays
        // wholly empty when neither the old nor the new one has text; if the old one had text and
        // the new one is empty, the member becomes a lone zero character.
        const bool noModel = read.parameters.varModel.empty() && parameters.varModel.empty();
        parameters = std::move(read.parameters);
        if (!noModel)
            parameters.varModel += '\0';
        exchangeRates = std::move(read.exchangeRates);
    }

    /* A reader of one section on the members: it starts from their tables,
       counts and values, and leaves what it read in them, also when it
       fails.
    */
    template <class Step> void CVaR::readOne(const Step& step) {
        // The tables are moved out, so the members are empty while the step runs and come back
        // through Back below. Parameters and exchange rates are copied.
        sections::SectionReader reader({console_, warnings_, true, std::string()});
        sections::Sections& s = reader.sections();
        s.portfolioTable = withoutZeros(std::move(portfolioTable));
        s.priceTable = withoutZeros(std::move(priceTable));
        s.exchangeRateTable = withoutZeros(std::move(exchangeRateTable));
        s.positionCount = positionCount;
        s.dayCount = dayCount;
        s.exchangeRateCount = exchangeRateCount;
        s.parameters = plain(parameters);
        s.exchangeRates = exchangeRates;
        // The names have no member of their own, so they are rebuilt from the portfolio records. A
        // series read on its own therefore works with the names of the portfolio read before it.
        for (const PortfolioRecord& position : portfolio)
            s.names.push_back(withoutZero(position.productName));
        // Its destructor hands the sections back on a normal return and on an exception alike. It
        // is declared after the reader and so destroyed first, while the reader's sections still
        // exist.
        struct Back {
            CVaR& calculator;
            sections::SectionReader& reader;
            ~Back() {
                calculator.fillSections(reader.sections());
                if (!reader.lastLoadError().empty())
                    calculator.lastLoadError_ = reader.lastLoadError();
            }
        } back{*this, reader};
        step(reader);
        const std::size_t days = static_cast<std::size_t>(s.dayCount);
        // A step that read no series leaves priceSeries untouched; a streamed one empties it,
        // since there are no stored returns to copy. This runs before Back takes the sections
        // away.
        if (s.seriesCount > 0 || !s.returns.empty())
            priceSeries = s.streamed ? std::vector<std::vector<double>>()
                                     : seriesOf(s.returns.data(), s.seriesCount, days,
                                                s.oldest.data());
    }

    void CVaR::readParameters(const std::string& path) {
        readOne([&](sections::SectionReader& reader) { reader.readParameters(path); });
    }

    void CVaR::readExchangeRates(const std::string& path) {
        readOne([&](sections::SectionReader& reader) { reader.readExchangeRates(path); });
    }

    // The records are built after readOne has returned, when Back has put the table into the
    // members. If reading throws, the previous records remain.
    void CVaR::readPortfolio(const std::string& path) {
        readOne([&](sections::SectionReader& reader) { reader.readPortfolio(path); });
        portfolio = records(portfolioTable, static_cast<std::size_t>(positionCount));
    }

    void CVaR::readPriceSeries(const std::string& path) {
        readOne([&](sections::SectionReader& reader) { reader.readPriceSeries(path); });
    }

    // Loads the raw cells and does not rebuild the portfolio records, unlike readPortfolio.
    void CVaR::loadPortfolioTable(const std::string& path) {
        readOne([&](sections::SectionReader& reader) { reader.loadPortfolioTable(path); });
    }

    void CVaR::loadPriceTable(const std::string& path) {
        readOne([&](sections::SectionReader& reader) { reader.loadPriceTable(path); });
    }

    void CVaR::loadExchangeRateTable(const std::string& path) {
        readOne([&](sections::SectionReader& reader) { reader.loadExchangeRateTable(path); });
    }

    // Copies instead of moving, because run still passes the moments to the measures and the
    // results.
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

    // Needs the parameters and portfolio of the same run: amounts take the reporting currency, and
    // row i takes its name from portfolio[i], so there must be at least as many records as rows.
    // The figures arrive already rounded; here they are just given a currency.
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

        // Replaces all earlier rows, so none survive from a run with more positions.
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

    // Formed on request from the kept inputs and moments, as its size grows with the square of the
    // positions: 1,000 positions need a million doubles, about 8 MB.
    QuantLib::Matrix CVaR::estimateCovariance() const {
        QL_REQUIRE(computed_, "the covariance needs a completed run of the inputs last read");
        return sampleCovariance(reading_.inputs, results_.moments);
    }

    double CVaR::round(double value, unsigned int precision) {
        std::size_t refused = 0;
        // The rounding reports a refusal through the counter and prints nothing itself, which
        // leaves the message to the caller, here as in run.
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
            // Drops the final zero character of the converted text. Left in place, it would make
            // an empty name look non-empty to the check in calculate.
            if (!narrow.empty())
                narrow.pop_back();
            return narrow;
        }

    }

    namespace {

        //! whether nothing at all is at the path (as opposed to a file that cannot be read)
        bool nothingAt(const std::string& path) {
#ifdef _WIN32
            // With a length of -1 the size includes the terminating zero. The first call measures
            // and the second converts. A path that cannot be converted counts as not known to be
            // missing.
            const int size = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
            if (size <= 0)
                return false;
            std::wstring wide(static_cast<std::size_t>(size), L'\0');
            MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wide.data(), size);
            if (GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES)
                return false;
            // The error code has to be read directly after the failed call, before another system
            // call can replace it.
            const DWORD error = GetLastError();
            return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
#else
            struct stat status {};
            // errno has meaning only once stat has failed, hence the order of the tests. ENOTDIR
            // covers a path that runs through a plain file, such as /tmp/a.txt/b.xml.
            return ::stat(path.c_str(), &status) != 0 && (errno == ENOENT || errno == ENOTDIR);
#endif
        }

    }

    // Turns exceptions into a status of 0 or 1 for hosts that cannot take them, and keeps the
    // message, kind and system code of the failure in the members. The previous call's outcome is
    // cleared first.
    long CVaR::calculate(const std::wstring& fileName, bool write) {
        lastError_.clear();
        lastFailure_ = Failure::none;
        lastWriteError_ = 0;
        std::string path;
        bool writing = false;
        try {
            path = utf8Path(fileName);
            if (path.empty()) {
                // Set before the throw, so the classification further down finds a kind already
                // chosen and leaves it alone.
                lastFailure_ = Failure::noPath;
                QL_FAIL("no document path given");
            }
            run(path);
            if (write) {
                // Raised just before the write, so a failure of any type from there on is classed
                // as a write failure, not only a ResultWriteError.
                writing = true;
                writeResult();
            }
            return 0;
        } catch (const std::bad_alloc&) {
            // The handlers run from special to general: both bad_alloc and ResultWriteError are
            // std::exceptions, and the general handler placed first would lose the write's error
            // code.
            lastError_ = "out of memory while computing " + path;
        } catch (const ResultWriteError& e) {
            lastError_ = e.what();
            lastWriteError_ = e.code();
        } catch (const std::exception& e) {
            lastError_ = e.what();
        } catch (...) {
            lastError_ = "unexpected failure";
        }
        // A write failure takes precedence, then a recorded load failure, and the rest counts as
        // computation. Whether the file exists is looked up only after a load has failed, so it
        // describes the path at that moment.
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

    // The relative name is resolved against the process's working directory. Nothing here catches
    // a load failure, so it reaches the caller as an exception, unlike in the two calculations.
    long CVaR::Historical_Price_Data() {
        loadPriceTable("XML.xml");
        return 0;
    }

    long CVaR::Portfolio_Data() {
        loadPortfolioTable("XML.xml");
        return 0;
    }

    // On failure both resultPath and resultFileName keep their earlier values, so a host must
    // check the status before using the path.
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

    // Performs the full run without writing a document; the incremental figures are then in
    // incrementalVaR and in the analysis rows.
    long CVaR::Incremental_VaR(const std::wstring& fileName) {
        return calculate(fileName, false);
    }

    long CVaR::ParamVaR() {
        return 0;
    }

}
