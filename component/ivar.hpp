// IVaR as the type library declares it: a dual interface whose function
// table continues IDispatch's seven entries with the six methods in this
// order, dispatch identifiers 1 to 6.

#ifndef quorvex_component_ivar_hpp
#define quorvex_component_ivar_hpp

#include <oaidl.h>
#include <windows.h>

// ADO's recordset interface; the component only names it.
struct _Recordset;

struct IVaR : public IDispatch {
    //! dispid 1: loads the price history of "XML.xml"
    virtual HRESULT STDMETHODCALLTYPE Historical_Price_Data(VARIANT* price_Data) = 0;
    //! dispid 2: loads the portfolio of "XML.xml"
    virtual HRESULT STDMETHODCALLTYPE Portfolio_Data(VARIANT* client_portfolio_Data) = 0;
    //! dispid 3: computes the document and writes the result document
    virtual HRESULT STDMETHODCALLTYPE ParametricVaR(BSTR File_Name, BSTR* VaR_Result_File_Name) = 0;
    //! dispid 4: stores a null recordset
    virtual HRESULT STDMETHODCALLTYPE Marginal_VaR(_Recordset** ptr) = 0;
    //! dispid 5: computes the document, writes nothing
    virtual HRESULT STDMETHODCALLTYPE Incremental_VaR(BSTR File_Name) = 0;
    //! dispid 6: stores a null recordset
    virtual HRESULT STDMETHODCALLTYPE ParamVaR(BSTR Currency, long Holding_Period,
                                               BSTR Confidence_Level, _Recordset** ptr) = 0;
};

#endif
