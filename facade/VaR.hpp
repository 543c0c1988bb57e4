// The VaR calculator: one object holds the whole state of a calculation,
// from the raw cells of the input document to the reported figures.

#ifndef quorvex_var_hpp
#define quorvex_var_hpp

#include <calculator/inputs.hpp>
#include <calculator/results.hpp>
#include <sections/reading.hpp>

#include <ql/currency.hpp>
#include <ql/errors.hpp>
#include <ql/exchangerate.hpp>
#include <ql/math/matrix.hpp>
#include <ql/money.hpp>
#include <ql/time/calendar.hpp>
#include <ql/time/date.hpp>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex {

    namespace sections {
        class SectionReader;
        struct Sections;
    }

    //! Code pages understood by CVaR::toNarrow.
    enum : unsigned int { CP_SYSTEM = 0, CP_UTF8_PAGE = 65001 };

    //! writes to the process's standard output
    ConsoleWriter standardOutput();

    /*! A result document that could not be written, with the system's
        error code (errno, or the Win32 error on Windows).
    */
    class ResultWriteError : public QuantLib::Error {
      public:
        ResultWriteError(const std::string& file, long line, const std::string& function,
                         const std::string& message, unsigned long code)
        : QuantLib::Error(file, line, function, message), code_(code) {}
        unsigned long code() const { return code_; }

      private:
        unsigned long code_;
    };

    //! The parametric VaR calculator.
    class CVaR {
      public:
        //! One position of the portfolio section.
        struct Portfolio_Data {
            std::string portfolioText;
            std::string text0;
            std::string text1;
            std::string productName;
            QuantLib::Money unitPrice;
            double quantity = 0.0;
            QuantLib::Currency priceCurrency;
            QuantLib::Date date6;
            QuantLib::Date date7;
            double number8 = 0.0;
            double number9 = 0.0;
            std::string text10;
            QuantLib::Money marketValue;
        };

        //! One result row per position, in reporting form.
        struct VaR_Analysis {
            std::string ProductName;            //!< as converted, ending in a zero character
            QuantLib::Money CurrentValue;       //!< weight times V, rounded
            QuantLib::Money MarginalVaR;        //!< marginal fraction times V, rounded
            double MarginalVaRPercent = 0.0;    //!< marginal fraction times 100, rounded
            QuantLib::Money ComponentVaR;       //!< component fraction times V, rounded
            double ComponentVaRPercent = 0.0;   //!< component fraction times 100, rounded
            QuantLib::Money IncrementalVaR;     //!< incremental fraction times V, rounded
            double IncrementalVaRPercent = 0.0; //!< incremental fraction times 100, rounded
        };

        /*! The values of the parameter section: the reading's record, with
            `varModel` ending in a zero character when it is not empty.
        */
        using VaR_Parameters = sections::Parameters;

        //! The portfolio-level results, rounded and in money.
        struct VaR_Summary {
            QuantLib::Money PortfolioValue;        //!< V, rounded
            QuantLib::Money VaR;                   //!< |VaR fraction times V|, rounded
            double VaRPercent = 0.0;               //!< |VaR fraction times 100|, rounded
            QuantLib::Money ExpectedLoss;          //!< |mean return times V|, rounded
            double ExpectedLossPercent = 0.0;      //!< |mean return times 100|, rounded
            QuantLib::Money UndiversifiedVaR;      //!< (mean - undiversified volatility) V
            double DiversificationBenefit = 0.0;   //!< |mean - undiversified volatility| 100
            QuantLib::Money ExpectedShortfall;     //!< |ES fraction times V|, rounded
            double ExpectedShortfallPercent = 0.0; //!< |ES fraction times 100|, rounded
        };

        using TextTable = std::vector<std::vector<std::string>>;
        /*! The facade operation Portfolio_Data hides the record's name
            inside the class; this alias names the record everywhere.
        */
        using PortfolioRecord = Portfolio_Data;

        //! the platform's fixed result path ("c:\temp\VaR.txt", or /tmp/VaR.txt)
        static const std::string& fixedResultPath();

        //! \name Construction
        //@{
        //! writes its result document to the fixed path
        CVaR();
        //! writes its result document to the given path instead
        explicit CVaR(std::string resultPath);
        //@}

        //! \name Facade of the automation interface
        /*! Each returns 0 on success. The two calculations return 1 when
            the run or the write fails; lastError() then says why.
        */
        //@{
        long Historical_Price_Data();
        long Portfolio_Data();
        long ParametricVaR(const std::wstring& fileName, std::wstring& resultPath);
        long Marginal_VaR();
        long Incremental_VaR(const std::wstring& fileName);
        long ParamVaR();
        //@}

        //! What sets a section's count as its table loads: its data rows, or its first header.
        enum class CountFrom { rowList, firstHeader };

        //! \name Run sequence
        //@{
        //! reads the document at the path and computes every figure; returns 0.0
        double run(const std::string& path);
        void readParameters(const std::string& path);
        void readExchangeRates(const std::string& path);
        void readPortfolio(const std::string& path);
        void readPriceSeries(const std::string& path);
        void loadPortfolioTable(const std::string& path);
        void loadPriceTable(const std::string& path);
        void loadExchangeRateTable(const std::string& path);
        //@}

        //! \name Estimation and measures
        //@{
        /*! The sample covariance of the last completed run's returns,
            positions by positions, from that run's estimates. Forms an
            n x n matrix; raises QuantLib::Error when no run has completed
            since the inputs were last read.
        */
        QuantLib::Matrix estimateCovariance() const;
        //! rounds half away from zero; 0 prints "unknown error" and gives 0
        double round(double value, unsigned int precision);
        //! the plain values of the last run that read its document whole
        const Inputs& inputs() const { return reading_.inputs; }
        //! the figures of the last completed run, from which the members were filled
        const Results& results() const { return results_; }
        //@}

        //! \name Result document
        //@{
        /*! Writes summary and analysis to the result path through a new
            file renamed over it: readers never see half a document.
            Raises QuantLib::Error naming the path and the reason on failure,
            leaving any earlier document whole.
        */
        double writeResult();
        //! the result document's text
        std::string resultDocument() const;
        const std::string& resultPath() const { return resultPath_; }
        //@}

        //! \name Conversions
        //@{
        static std::string& toNarrow(const wchar_t* text, std::string& target,
                                     unsigned int codePage);
        //! longest numeric prefix after white space; NaN when there is none
        static double toDouble(const std::string& text);
        //! whether the text is one number as toDouble reads it, white space around it aside
        static bool isNumberText(const std::string& text);
        //! toDouble of the text, telling in `whole` whether isNumberText holds
        static double toDouble(std::string_view text, bool& whole);
        static int splitText(std::string text, std::string delimiters,
                             std::vector<std::string>& pieces);
        static std::wstring toWide(const std::string& text);
        //! toWide without the zero characters it ends with: a path for the facade's operations
        static std::wstring toWideText(const std::string& text);
        static QuantLib::Currency currencyFromCode(std::string code);
        static QuantLib::Calendar calendarFromCode(std::string code);
        //@}

        //! \name Host services
        //@{
        //! where the trace and "unknown error" lines go (standard output by default)
        void setConsole(ConsoleWriter console) { console_ = std::move(console); }
        //! where input warnings go (nowhere by default)
        void setWarnings(WarningWriter warnings) { warnings_ = std::move(warnings); }
        /*! Message of the last failed calculation, empty after a success:
            the first cause alone. A document that does not load gives
            "cannot load " and lastLoadError().
        */
        const std::string& lastError() const { return lastError_; }
        //! why the last document load failed ("file:line: reason"), empty when it succeeded
        const std::string& lastLoadError() const { return lastLoadError_; }
        //! What ended the last failed calculation.
        enum class Failure {
            none,        //!< it did not fail
            noPath,      //!< no document path was given
            missingFile, //!< no file at the document path
            load,        //!< the document does not load
            compute,     //!< the document loads but cannot be computed
            write        //!< the result document could not be written
        };
        Failure lastFailure() const { return lastFailure_; }
        //! the system's error code of a failed write (see ResultWriteError), else 0
        unsigned long lastWriteError() const { return lastWriteError_; }
        //@}

        //! \name State
        //@{
        //! per position: its log returns, newest first, then its oldest price
        std::vector<std::vector<double>> priceSeries;
        std::vector<PortfolioRecord> portfolio;            //!< one record per position
        std::vector<QuantLib::ExchangeRate> exchangeRates; //!< one per exchange-rate row
        TextTable portfolioTable;                          //!< raw cells of "Portfolio"
        TextTable priceTable;                              //!< raw cells of "VarDataPeriod"
        TextTable exchangeRateTable;                       //!< raw cells of "VarExchangeRate"
        std::vector<double> weights;                       //!< value over portfolio value
        std::vector<double> marginalVaR;                   //!< per position, a fraction of V
        std::vector<double> incrementalVaR;                //!< per position, a fraction of V
        std::vector<double> componentVaR;                  //!< marginal times weight
        std::vector<VaR_Analysis> analysis;                //!< the result rows
        double positionCount = 0.0;                        //!< positions read (a whole number)
        double dayCount = 0.0;                             //!< prices per position
        double exchangeRateCount = 0.0;                    //!< exchange-rate rows read
        double portfolioValue = 0.0;                       //!< V, the sum of the values
        double portfolioMeanReturn = 0.0;                  //!< weighted sum of mean returns
        double portfolioVaR = 0.0;                         //!< the VaR as a fraction of V
        double undiversifiedVolatility = 0.0;              //!< weighted sum of deviations
        double expectedShortfall = 0.0;                    //!< the ES as a fraction of V
        double confidenceQuantile = 0.0;                   //!< z, the normal quantile of p
        VaR_Parameters parameters;                         //!< the parameter section
        VaR_Summary summary;                               //!< the summary, in money
        std::string resultFileName;                        //!< set by ParametricVaR

        //@}

      private:
        //! the members of a computation's steps, filled as hosts read them
        void fillSections(sections::Sections& read);
        void fillEstimates(const Moments& moments);
        void fillMeasures(const Measures& measures);
        void fillResults(const Results& figures);
        //! a reader of one section that starts from the members' tables and values
        template <class Step> void readOne(const Step& step);
        void print(std::string_view text) const;
        long calculate(const std::wstring& fileName, bool write);

        std::string resultPath_;
        ConsoleWriter console_;
        WarningWriter warnings_;
        std::string lastError_;
        std::string lastLoadError_;
        Failure lastFailure_ = Failure::none;
        unsigned long lastWriteError_ = 0;
        //! the last run's reading of its document, its tables handed to the members
        sections::Reading reading_;
        Results results_;
        //! whether results_ were computed from inputs_
        bool computed_ = false;

        //! seconds spent in the steps of the last run and the last write
        struct Phases {
            double read = 0.0, estimate = 0.0, measures = 0.0, write = 0.0;
        };
        Phases phases_;
        friend struct PhaseProbe;
    };

}

#endif
