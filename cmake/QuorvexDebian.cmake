# The conventions every Debian package of Quorvex follows, in one place:
#
#   quorvex_debian_package(<component> <package> <section> <summary> <line>...)
#
# names the CPack component's package, gives it a description (the summary
# and the long description's lines, each under 80 characters and without a
# semicolon, where CMake would split the line) and installs
# its machine-readable copyright (debian/copyright) and its changelog
# (debian/changelog, compressed as Debian wants it) into
# share/doc/<package>/. `gzip -9n` compresses; the man pages go the same way
# with quorvex_debian_man_page(<component> <page>).

set(quorvex_debian_dir "${PROJECT_BINARY_DIR}/debian")
file(MAKE_DIRECTORY "${quorvex_debian_dir}")

# the changelog's newest entry is the version being packaged
file(STRINGS "${PROJECT_SOURCE_DIR}/debian/changelog" quorvex_changelog_head LIMIT_COUNT 1)
if(NOT quorvex_changelog_head MATCHES "^quorvex \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "debian/changelog starts with \"${quorvex_changelog_head}\": "
        "add an entry for version ${PROJECT_VERSION}")
endif()

# compresses <source> into <target> at build time, without a time stamp
function(quorvex_debian_gzip source target)
    add_custom_command(OUTPUT "${target}"
        COMMAND gzip -9nc "${source}" > "${target}"
        DEPENDS "${source}"
        COMMENT "Compressing ${source}"
        VERBATIM)
    string(MAKE_C_IDENTIFIER "${target}" name)
    add_custom_target(gzip_${name} ALL DEPENDS "${target}")
endfunction()

quorvex_debian_gzip("${PROJECT_SOURCE_DIR}/debian/changelog" "${quorvex_debian_dir}/changelog.gz")

function(quorvex_debian_package component package section summary)
    string(TOUPPER "${component}" upper)
    string(JOIN "\n" long ${ARGN})
    set(CPACK_DEBIAN_${upper}_PACKAGE_NAME "${package}" PARENT_SCOPE)
    set(CPACK_DEBIAN_${upper}_PACKAGE_SECTION "${section}" PARENT_SCOPE)
    set(CPACK_COMPONENT_${upper}_DESCRIPTION "${summary}\n${long}" PARENT_SCOPE)
    install(FILES "${PROJECT_SOURCE_DIR}/debian/copyright" "${quorvex_debian_dir}/changelog.gz"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/${package}" COMPONENT ${component})
endfunction()

# installs <page> (say cli/quorvex-var.1) compressed into its man section
function(quorvex_debian_man_page component page)
    get_filename_component(name "${page}" NAME)
    string(REGEX REPLACE ".*\\.([0-9])$" "\\1" section "${name}")
    quorvex_debian_gzip("${PROJECT_SOURCE_DIR}/${page}" "${quorvex_debian_dir}/${name}.gz")
    install(FILES "${quorvex_debian_dir}/${name}.gz"
        DESTINATION "${CMAKE_INSTALL_MANDIR}/man${section}" COMPONENT ${component})
endfunction()
