// The component's module object: the lock count that decides when the
// host may unload the file, the object map, and registration.

#ifndef quorvex_component_module_hpp
#define quorvex_component_module_hpp

#include <component/registrar.hpp>

#include <objbase.h>
#include <windows.h>

#include <string>

namespace quorvex::component {

    //! The DLL module: one global object from load to unload.
    class CQuorvexModule {
      public:
        CQuorvexModule();
        virtual ~CQuorvexModule() = default;
        CQuorvexModule(const CQuorvexModule&) = delete;
        CQuorvexModule& operator=(const CQuorvexModule&) = delete;

        //! \name Lock count
        //@{
        virtual LONG lock();
        virtual LONG unlock();
        virtual LONG lockCount() const;
        //@}

        //! the file's module handle, set by the entry point
        void setInstance(HINSTANCE instance) { instance_ = instance; }
        HINSTANCE instance() const { return instance_; }
        //! full path of the component's file
        std::wstring modulePath() const;

        //! \name The four exports
        //@{
        HRESULT canUnloadNow() const;
        HRESULT getClassObject(REFCLSID classId, REFIID interfaceId, void** object);
        HRESULT registerServer();
        HRESULT unregisterServer();
        /*! DllInstall: "user" registers (or removes) the component for the
            current user under HKCU\Software\Classes with the same scripts;
            an empty line or "machine" is the per-machine registration.
        */
        HRESULT install(bool installing, const wchar_t* commandLine);
        //@}

      private:
        //! perUser: the type library's keys from their script (103), which
        //! writes them where HKCR points, instead of RegisterTypeLib
        HRESULT registerServer(bool perUser);
        HRESULT unregisterServer(bool perUser);
        Replacements typeLibraryReplacements() const;
        /*! whether the file of the other bitness is registered in the same
            place (per machine, or for this user): its class key in the
            other registry view, or its platform key of the type library
        */
        bool otherBitnessRegistered(bool perUser) const;
        //! removes this file's class key and type-library platform key only
        HRESULT unregisterOwnBitness();
        //! points the type library's HELPDIR at the other bitness's file, which stays
        HRESULT helpFolderOfRemainingFile();
        //! removes CLSID, AppID, TypeLib and Interface when nothing is left in them
        HRESULT removeEmptyParents();
        HRESULT registerTypeLibrary();
        HRESULT unregisterTypeLibrary();

        volatile LONG lockCount_ = 0;
        HINSTANCE instance_ = nullptr;
        GUID libraryId_;
        std::wstring appId_;
    };

    //! the module object of this file
    CQuorvexModule& module();

}

#endif
