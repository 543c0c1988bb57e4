// Runs the registry scripts carried as "REGISTRY" resources.
//
// The script language: a root key (HKCR, HKCU, HKLM, HKU or their long
// names) followed by a block of keys in braces. A key is a name, quoted
// in single quotes ('' stands for one quote) or bare, optionally marked
// NoRemove (kept at unregistration), ForceRemove (deleted with all below
// it before it is written, and at unregistration) or Delete (deleted at
// registration), optionally followed by "= s 'text'" for its default
// value and by a block of subkeys and named values "val Name = s 'text'".
// %NAME% in the text is replaced before parsing; %% stands for %.

#ifndef quorvex_component_registrar_hpp
#define quorvex_component_registrar_hpp

#include <windows.h>

#include <map>
#include <string>

namespace quorvex::component {

    using Replacements = std::map<std::wstring, std::wstring>;

    //! Outcome of running a script: a failure names the script and the cause.
    struct ScriptResult {
        HRESULT hr = S_OK;
        std::wstring message;
        bool ok() const { return SUCCEEDED(hr); }
    };

    /*! Registers (or, with registering false, unregisters) what the
        script resource of type "REGISTRY" and the given number in the
        module describes.
    */
    ScriptResult runRegistryScript(HMODULE module, UINT resource, bool registering,
                                   const Replacements& replacements);

    //! the same for script text
    ScriptResult runRegistryScriptText(const std::wstring& script, const std::wstring& scriptName,
                                       bool registering, const Replacements& replacements);

    //! doubles single quotes, for replacement texts placed inside quotes
    std::wstring escapeQuotes(const std::wstring& text);

}

#endif
