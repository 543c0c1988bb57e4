// The standard normal quantile to full double precision, for every figure
// that is not bound to reproduce an older approximation.

#ifndef quorvex_normalquantile_hpp
#define quorvex_normalquantile_hpp

namespace quorvex {

    /*! Phi^-1(p), the standard normal quantile, within about one ulp of the
        exact value for every p in (0, 1). Raises QuantLib::Error unless
        0 < p < 1.
    */
    double normalQuantile(double p);

}

#endif
