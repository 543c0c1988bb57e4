// The image's load configuration. The mingw-w64 runtime carries none; a
// linker that knows the structure named _load_config_used points the
// image's load-configuration directory at it (the binutils of Debian 12,
// 2.40, does not yet, and the file then has no directory). No
// structured-exception handler table on 32-bit Windows: the image
// registers no handlers of its own.

#include <windows.h>

namespace {

#ifdef _WIN64
    using LoadConfiguration = IMAGE_LOAD_CONFIG_DIRECTORY64;
#else
    using LoadConfiguration = IMAGE_LOAD_CONFIG_DIRECTORY32;
#endif

    // constant: the loader reads it before any of the file's code runs
    constexpr LoadConfiguration loadConfiguration() {
        LoadConfiguration configuration{};
        configuration.Size = sizeof(LoadConfiguration);
        return configuration;
    }

}

extern "C" {
extern const LoadConfiguration _load_config_used;
constexpr LoadConfiguration _load_config_used = loadConfiguration();
}
