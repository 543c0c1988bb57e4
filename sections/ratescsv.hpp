// A rates book from its CSV files: the curve, the bonds, the history of the
// node rates or their covariance.

#ifndef quorvex_sections_ratescsv_hpp
#define quorvex_sections_ratescsv_hpp

#include <riskframework/rates.hpp>

#include <optional>
#include <string>

namespace quorvex::rates {

    //! A file's contents and the name that messages give it.
    struct InputText {
        std::string name;
        std::string text;
    };

    //! What a host is asked for: the files and the options as given.
    struct RatesRequest {
        std::string asOf;  //!< YYYY-MM-DD
        InputText curve;   //!< tenor,rate[,currency]
        InputText bonds;   //!< name,notional,coupon,maturity,frequency[,issue][,currency]
        std::string nodes; //!< "1Y,2Y,5Y"
        std::optional<InputText> history;    //!< date,<node tenor>...
        std::optional<InputText> covariance; //!< a header of tenors, then one row per tenor
        std::optional<double> ewma;
        std::string currency; //!< the VaR's ISO code; the curve's when empty
        RatesSettings settings;
    };

    //! YYYY-MM-DD as a date; fails naming \p where
    QuantLib::Date parseIsoDate(const std::string& text, const std::string& where);

    /*! The curve of a file with the columns tenor and rate (zero rates as
        decimals, continuously compounded) and an optional currency column
        (one code for all rows; the euro without one).
    */
    MarketCurve readCurve(const InputText& file, const QuantLib::Date& asOf);
    //! the bonds of a file, in its order
    std::vector<BondTerms> readBonds(const InputText& file);
    //! the node rates of a file, oldest date first
    NodeHistory readHistory(const InputText& file);
    //! a covariance table: the header names the tenors, each row starts with its tenor
    GivenCovariance readCovariance(const InputText& file);

    /*! Reads the whole book of a request. Every error names the file, the
        line and the column, or the option.
    */
    RatesBook readBook(const RatesRequest& request);

}

#endif
