// The VaR object: IVaR and IDispatch over one calculator.

#ifndef quorvex_component_varobject_hpp
#define quorvex_component_varobject_hpp

#include <component/ivar.hpp>

#include <windows.h>

namespace quorvex::component {

    /*! Creates a VaR object, aggregated when outer is given (the caller
        must then ask for IUnknown), and gives its interface riid.
    */
    HRESULT createVaR(IUnknown* outer, REFIID riid, void** object);

}

#endif
