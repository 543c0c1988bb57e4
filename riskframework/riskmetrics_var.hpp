// Parametric value-at-risk of one position from its risk-factor
// sensitivities and their covariance.

#ifndef quorvex_riskframework_riskmetrics_var_hpp
#define quorvex_riskframework_riskmetrics_var_hpp

#include <riskframework/riskfactors.hpp>
#include <riskframework/varposition.hpp>

#include <ql/currency.hpp>
#include <ql/math/matrix.hpp>

#include <boost/shared_ptr.hpp>

#include <vector>

namespace quorvex {

    //! Parametric value-at-risk of one position
    class PVaR {
      public:
        /*! \p confidence is a probability (0.99, not 99) whose standard
            normal quantile scales the result.
            \pre \p position is not null; 0 < \p confidence < 1.
        */
        PVaR(const QuantLib::Currency& currency, boost::shared_ptr<VaRPosition> position,
             QuantLib::Real confidence);
        virtual ~PVaR() = default;

        //! \name Inspectors
        //@{
        const QuantLib::Currency& currency() const { return currency_; }
        const boost::shared_ptr<VaRPosition>& position() const { return position_; }
        QuantLib::Real confidence() const { return confidence_; }
        //@}

        //! \name Risk measures
        //@{
        //! the value-at-risk, in the unit of the position's value
        virtual QuantLib::Real valueAtRisk() const = 0;
        //@}

      private:
        QuantLib::Currency currency_;
        boost::shared_ptr<VaRPosition> position_;
        QuantLib::Real confidence_;
    };

    //! Delta-normal value-at-risk from risk-factor sensitivities
    /*! The result is z sqrt(s' C s), with s the position's sensitivities
        to the risk factors, C their covariance matrix and z the standard
        normal quantile of the confidence level.  No holding-period scaling
        is applied: C describes the risk-factor moves over the horizon of
        the value-at-risk.  Only euro results are supported.
    */
    class RiskMetricsVaR : public PVaR {
      public:
        /*! Entry (i, j) of \p covariance is the covariance of risk factors
            i and j, in list order; only its diagonal and the part below it
            are read.
            \pre the currency is the euro; no risk factor is null.
        */
        RiskMetricsVaR(QuantLib::Currency& currency, boost::shared_ptr<VaRPosition> position,
                       QuantLib::Real confidence,
                       std::vector<boost::shared_ptr<RiskFactor>> riskFactors,
                       QuantLib::Matrix covariance);

        //! \name Inspectors
        //@{
        std::vector<boost::shared_ptr<RiskFactor>> riskFactors() const { return riskFactors_; }
        const QuantLib::Matrix& covariance() const { return covariance_; }
        //@}

        //! \name Risk measures
        //@{
        //! the position's sensitivity to each risk factor, in list order
        std::vector<QuantLib::Real> sensitivities() const;
        /*! Recomputed at each call; the position is priced twice per risk
            factor.  A matrix that makes s' C s negative gives a result that
            is not a number.
            \pre the matrix has at least as many rows and columns as there
                 are risk factors.
        */
        QuantLib::Real valueAtRisk() const override;
        //@}

      private:
        std::vector<boost::shared_ptr<RiskFactor>> riskFactors_;
        QuantLib::Matrix covariance_;
    };

}

#endif
