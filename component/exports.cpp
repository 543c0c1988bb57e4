// The file's entry point and its five exports.

#include <component/module.hpp>

#include <objbase.h>
#include <windows.h>

using quorvex::component::module;

// Stands where a shared-library build of MFC has its entry point for a
// regular DLL; there is no application object, so all it does here is
// remember the module handle for registration and type information. The
// thread notifications stay on: the static runtime's thread-local storage
// relies on them.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH)
        module().setInstance(instance);
    return TRUE;
}

STDAPI DllCanUnloadNow() {
    return module().canUnloadNow();
}

STDAPI DllGetClassObject(REFCLSID classId, REFIID riid, LPVOID* object) {
    return module().getClassObject(classId, riid, object);
}

STDAPI DllRegisterServer() {
    return module().registerServer();
}

STDAPI DllUnregisterServer() {
    return module().unregisterServer();
}

// regsvr32 /n /i:user registers for the current user only, /u /n /i:user
// removes that registration; without "user" (or with "machine") it is the
// per-machine registration of DllRegisterServer.
STDAPI DllInstall(BOOL install, LPCWSTR commandLine) {
    return module().install(install != FALSE, commandLine);
}
