# Installation: the libraries with their headers and a CMake package
# (find_package(Quorvex) gives quorvex::facade, quorvex::calculator, quorvex::currencies and,
# when it is built, quorvex::riskframework), the tool with its man page,
# JSON schema and example, and the Debian packages CPack makes from them.
#
# Components: "tool" (package quorvex) and "dev" (package quorvex-dev).
# Headers go to <prefix>/include/quorvex, so that a user's code includes
# them as this project's code does: #include <facade/VaR.hpp>.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)
include(QuorvexDebian)

set(QUORVEX_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/Quorvex"
    CACHE STRING "Where the CMake package files go, below the prefix")
set(quorvex_include_root "${CMAKE_INSTALL_INCLUDEDIR}/quorvex")

# library -> its public headers
set(quorvex_headers_currencies currencies/currencies.hpp)
set(quorvex_headers_calculator calculator/inputs.hpp calculator/moments.hpp
    calculator/measures.hpp calculator/results.hpp calculator/standard.hpp
    calculator/currencyconversion.hpp)
set(quorvex_headers_sections sections/reading.hpp)
set(quorvex_headers_facade facade/VaR.hpp)
file(GLOB quorvex_headers_riskframework RELATIVE "${PROJECT_SOURCE_DIR}"
    "${PROJECT_SOURCE_DIR}/riskframework/*.hpp")

set(quorvex_exported)
foreach(name currencies document calculator sections files facade riskframework)
    if(NOT TARGET quorvex_${name})
        continue()
    endif()
    set_target_properties(quorvex_${name} PROPERTIES EXPORT_NAME ${name})
    target_include_directories(quorvex_${name} INTERFACE
        $<INSTALL_INTERFACE:${quorvex_include_root}>)
    list(APPEND quorvex_exported quorvex_${name})
    foreach(header IN LISTS quorvex_headers_${name})
        get_filename_component(folder "${header}" DIRECTORY)
        install(FILES "${PROJECT_SOURCE_DIR}/${header}"
            DESTINATION "${quorvex_include_root}/${folder}" COMPONENT dev)
    endforeach()
endforeach()

install(TARGETS ${quorvex_exported} EXPORT QuorvexTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT dev)
install(EXPORT QuorvexTargets NAMESPACE quorvex::
    DESTINATION "${QUORVEX_INSTALL_CMAKEDIR}" COMPONENT dev)

configure_package_config_file(cmake/QuorvexConfig.cmake.in
    "${PROJECT_BINARY_DIR}/QuorvexConfig.cmake"
    INSTALL_DESTINATION "${QUORVEX_INSTALL_CMAKEDIR}")
write_basic_package_version_file("${PROJECT_BINARY_DIR}/QuorvexConfigVersion.cmake"
    COMPATIBILITY SameMinorVersion)
install(FILES
        "${PROJECT_BINARY_DIR}/QuorvexConfig.cmake"
        "${PROJECT_BINARY_DIR}/QuorvexConfigVersion.cmake"
        # Debian's QuantLib has no CMake package of its own
        cmake/FindQuantLib.cmake
    DESTINATION "${QUORVEX_INSTALL_CMAKEDIR}" COMPONENT dev)

if(TARGET quorvex-var)
    install(TARGETS quorvex-var RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
    quorvex_debian_man_page(tool cli/quorvex-var.1)
    install(FILES cli/quorvex-var-result.schema.json cli/quorvex-var-rates.schema.json
        DESTINATION "${CMAKE_INSTALL_DATADIR}/quorvex" COMPONENT tool)
    # every formula of the figures, with its source; the man page points here
    install(FILES docs/measures.md docs/rates.md
        DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/quorvex" COMPONENT tool)
    install(FILES examples/worked/portfolio.xml examples/worked/expected-VaR.txt
        examples/worked/prices.csv examples/worked/positions.csv
        DESTINATION "${CMAKE_INSTALL_DATADIR}/quorvex/examples" COMPONENT tool)
endif()

# Debian packages: cpack --config <build>/CPackConfig.cmake, from the
# release preset's tree (stripped, built with Debian's hardening flags).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvex)
set(CPACK_PACKAGE_VENDOR "Quorvex")
set(CPACK_PACKAGE_CONTACT "Quorvex developers <developers@quorvex.invalid>")
# empty: CPack would put the project's summary above each component's own
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL tool dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_TOOL_PACKAGE_SHLIBDEPS ON)
quorvex_debian_package(tool quorvex science
    "parametric portfolio Value-at-Risk: the quorvex-var tool"
    "Computes the parametric Value-at-Risk of a portfolio, read from an XML"
    "document or from two CSV files (prices by date and positions), and writes"
    "a result document, JSON and an HTML report. Runs batches of documents.")
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libquantlib0-dev, libboost-dev, libxml2-dev")
quorvex_debian_package(dev quorvex-dev libdevel
    "parametric portfolio Value-at-Risk: C++ libraries and headers"
    "The calculator, currency and risk-factor libraries of Quorvex, their headers"
    "and the CMake package: find_package(Quorvex) and link quorvex::facade.")
include(QuorvexPythonPackage)
include(CPack)
