// The result document's figures, in reporting form, and the document's text.

#ifndef quorvex_results_hpp
#define quorvex_results_hpp

#include <calculator/inputs.hpp>
#include <calculator/measures.hpp>
#include <calculator/moments.hpp>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex {

    /*! The portfolio's figures, amounts in the reporting currency; every
        figure but the diversification benefit rounded half away from zero
        to 2 decimals. The result document prints the magnitude of each.
    */
    struct ResultSummary {
        double portfolioValue = 0.0;           //!< V, the sum of the position values
        double var = 0.0;                      //!< |VaR fraction times V|
        double varPercent = 0.0;               //!< |VaR fraction times 100|
        double expectedLoss = 0.0;             //!< |mean return times V|
        double expectedLossPercent = 0.0;      //!< |mean return times 100|
        double undiversifiedVaR = 0.0;         //!< (mean return - undiversified volatility) V
        double diversificationBenefit = 0.0;   //!< |mean return - undiversified volatility| 100
        double expectedShortfall = 0.0;        //!< |ES fraction times V|
        double expectedShortfallPercent = 0.0; //!< |ES fraction times 100|
    };

    /*! One position's row, signed; the result document prints the value
        as it is and the magnitude of the six other figures.
    */
    struct ResultRow {
        std::string productName;            //!< the name as the input gave it
        double currentValue = 0.0;          //!< weight times V: the position's value
        double marginalVaR = 0.0;           //!< marginal fraction times V
        double marginalVaRPercent = 0.0;    //!< marginal fraction times 100
        double componentVaR = 0.0;          //!< component fraction times V
        double componentVaRPercent = 0.0;   //!< component fraction times 100
        double incrementalVaR = 0.0;        //!< incremental fraction times V
        double incrementalVaRPercent = 0.0; //!< incremental fraction times 100
    };

    //! The figures of the result document, and what its run computed them from.
    struct Results {
        std::string currency; //!< ISO code of the reporting currency
        ResultSummary summary;
        std::vector<ResultRow> rows; //!< one per position, in input order
        Moments moments;             //!< the estimates the measures came from
        Measures measures;           //!< the unrounded fractions
        //! figures of exactly 0 that the rounding refused: one "unknown error" line each
        std::size_t unroundedZeros = 0;

        //! whether every figure of the result document is a finite number
        bool finite() const;
        //! the first figure of the result document that is not finite; none when all are
        std::optional<std::string> firstNonFinite() const;
    };

    /*! Rounds half away from zero to `precision` decimals. Zero is refused:
        it gives 0 and counts one in `refused`.
    */
    double roundHalfAway(double value, unsigned int precision, std::size_t& refused);

    //! the figures of the result document, from the estimates and the measures
    Results results(const Inputs& inputs, Moments moments, Measures measures);

    /*! The whole computation of the result document's figures from plain
        values: estimate, measure, round. Raises QuantLib::Error as
        estimate() and measure() do; figures that are not finite are left
        for the caller to check (Results::finite).
    */
    Results compute(const Inputs& inputs);

    /*! Why a figure of the results is not a finite number, in the
        inputs' terms: the first position value or return that is not a
        finite number, a portfolio value of 0, or a holding period that is
        negative or not a number; else the figure itself. None when every
        figure is finite.
    */
    std::optional<std::string> nonFiniteCause(const Inputs& inputs, const Results& results);

    //! raises QuantLib::Error with nonFiniteCause() when a figure is not finite
    void requireFinite(const Inputs& inputs, const Results& results);

    //! the text of the result document ("\r\n" line ends on Windows, "\n" elsewhere)
    std::string resultDocument(const Results& results);

    //! receives a text piece by piece, in order
    using TextSink = std::function<void(std::string_view)>;

    /*! The result document's text handed to the sink as it is written, in
        pieces of about 64 KiB: never whole in memory.
    */
    void writeResultDocument(const TextSink& sink, const Results& results);

}

#endif
