// A rates book's value and delta-normal VaR over the moves of its curve's
// risk-metric nodes: sensitivities and key-rate DV01 per node, value and
// VaR contributions per bond, and how much of each bond's risk the nodes
// capture.

#ifndef quorvex_riskframework_rates_hpp
#define quorvex_riskframework_rates_hpp

#include <riskframework/ratesbook.hpp>
#include <riskframework/ratescovariance.hpp>
#include <riskframework/ratesmarket.hpp>

#include <ql/currency.hpp>
#include <ql/math/matrix.hpp>

#include <optional>
#include <string>
#include <vector>

namespace quorvex::rates {

    //! How a book is measured.
    struct RatesSettings {
        QuantLib::Real shift = 1e-4; //!< the relative move of a node's discount factor
        double confidence = 99.0;    //!< percent
        double horizon = 1.0;        //!< observation intervals of the covariance
        Buckets buckets = Buckets::fixed;
        bool extrapolate = false;    //!< price past the curve's end at its last zero rate
        bool strict = false;         //!< a warning is an error
        QuantLib::Currency currency; //!< the VaR's; the curve's when empty
    };

    //! The covariance of the node moves: from a history, or given.
    struct CovarianceSource {
        std::optional<NodeHistory> history;
        std::optional<double> ewma; //!< EWMA decay for the history; sample covariance without
        std::optional<GivenCovariance> given;
    };

    //! Everything a book's figures come from.
    struct RatesBook {
        MarketCurve market;
        std::vector<Tenor> nodes;
        std::vector<BondTerms> bonds;
        CovarianceSource covariance;
        RatesSettings settings;
    };

    //! The figures of one node.
    struct NodeFigures {
        Tenor tenor;
        QuantLib::Date date;
        QuantLib::Time time = 0.0;
        QuantLib::Rate rate = 0.0;        //!< the market's zero rate at the node
        QuantLib::Real sensitivity = 0.0; //!< value change per unit relative move of the node's DF
        QuantLib::Real keyRateDV01 = 0.0; //!< sensitivity * t * 1e-4: the loss for a 1bp rise
        QuantLib::Real volatility = 0.0;  //!< of the node's move over the horizon
        QuantLib::Real componentVaR = 0.0;
    };

    //! The figures of one bond.
    struct BondFigures {
        std::string name;
        QuantLib::Size cashFlows = 0;              //!< after the as-of date
        QuantLib::Size beforeFirstNode = 0;        //!< of them, paid before the first node
        QuantLib::Size afterLastNode = 0;          //!< and after the last
        QuantLib::Real value = 0.0;                //!< on the market curve
        QuantLib::Real nodeValue = 0.0;            //!< on the node curve
        std::vector<QuantLib::Real> sensitivities; //!< per node
        QuantLib::Real keyRateDV01 = 0.0;          //!< the sum over the nodes
        QuantLib::Real parallelDV01 = 0.0; //!< the loss for a 1bp parallel rise of the node curve
        std::optional<double> captured;    //!< key-rate / parallel DV01; none when the latter is 0
        QuantLib::Real standaloneVaR = 0.0;
        QuantLib::Real componentVaR = 0.0;
    };

    //! The figures of a book.
    struct RatesFigures {
        QuantLib::Date asOf;
        QuantLib::Currency currency;
        RatesSettings settings;
        double quantile = 0.0; //!< z, the standard normal quantile of the confidence
        NodeCovariance covariance;
        QuantLib::Matrix horizonCovariance; //!< horizon times the per-interval covariance
        QuantLib::Real value = 0.0;         //!< the book on the market curve
        QuantLib::Real nodeValue = 0.0;     //!< and on the node curve
        QuantLib::Real gap = 0.0;           //!< node value minus value
        QuantLib::Real keyRateDV01 = 0.0;
        QuantLib::Real parallelDV01 = 0.0;
        std::vector<NodeFigures> nodes;
        std::vector<BondFigures> bonds;
        QuantLib::Real var = 0.0;              //!< z sqrt(s' C_T s)
        QuantLib::Real undiversifiedVaR = 0.0; //!< z sum_k |s_k| sigma_k
        std::vector<std::string> warnings;
    };

    /*! Values the book on the market curve and on its node curve and
        computes its VaR. Node and bond components add up to the VaR; with
        a VaR of 0 they are 0.  Fails, naming the input, for a shift that is
        0 or not finite, a confidence outside (0, 100) or that looks like a
        fraction, a horizon that is not positive, currencies that differ,
        bad nodes, bonds or covariance, a cash flow past the curve's end
        without extrapolation, and under \c strict for any warning.  No
        figure it returns is NaN.
    */
    RatesFigures analyse(const RatesBook& book);

    //! Phi^-1(p), the standard normal quantile
    double normalQuantile(double p);

}

#endif
