# Finds QuantLib as Debian installs it (no CMake or pkg-config file).
# Defines the imported target QuantLib::QuantLib.

find_path(QuantLib_INCLUDE_DIR NAMES ql/quantlib.hpp)
find_library(QuantLib_LIBRARY NAMES QuantLib)

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(QuantLib
    REQUIRED_VARS QuantLib_LIBRARY QuantLib_INCLUDE_DIR)

if(QuantLib_FOUND AND NOT TARGET QuantLib::QuantLib)
    find_package(Boost REQUIRED)
    add_library(QuantLib::QuantLib UNKNOWN IMPORTED)
    set_target_properties(QuantLib::QuantLib PROPERTIES
        IMPORTED_LOCATION "${QuantLib_LIBRARY}"
        INTERFACE_INCLUDE_DIRECTORIES "${QuantLib_INCLUDE_DIR}")
    target_link_libraries(QuantLib::QuantLib INTERFACE Boost::headers)
endif()

mark_as_advanced(QuantLib_INCLUDE_DIR QuantLib_LIBRARY)
