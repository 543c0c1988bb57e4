# With QUORVEX_DEBIAN_BUILD_FLAGS (the release preset), the compiler and
# linker flags Debian builds its packages with, from dpkg-buildflags with
# every hardening feature: fortified functions, stack protection, read-only
# relocations bound at start (bindnow) and position-independent executables.

option(QUORVEX_DEBIAN_BUILD_FLAGS "Build with the flags of dpkg-buildflags, hardening=+all" OFF)

if(QUORVEX_DEBIAN_BUILD_FLAGS)
    find_program(QUORVEX_DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
    foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
        execute_process(
            COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                ${QUORVEX_DPKG_BUILDFLAGS} --get ${kind}
            WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
            OUTPUT_VARIABLE quorvex_${kind} OUTPUT_STRIP_TRAILING_WHITESPACE
            COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
    string(APPEND CMAKE_CXX_FLAGS " ${quorvex_CPPFLAGS} ${quorvex_CXXFLAGS}")
    foreach(kind EXE SHARED MODULE)
        string(APPEND CMAKE_${kind}_LINKER_FLAGS " ${quorvex_LDFLAGS}")
    endforeach()
    set(CMAKE_POSITION_INDEPENDENT_CODE ON)
    message(STATUS "Debian build flags: ${quorvex_CPPFLAGS} ${quorvex_CXXFLAGS} | ${quorvex_LDFLAGS}")
endif()
