# The Debian package python3-quorvex (component "python", python/): the
# module in Debian's dist-packages, for the interpreter it was built for.

if(TARGET quorvex_python)
    list(APPEND CPACK_COMPONENTS_ALL python)
    set(quorvex_python_summary "parametric portfolio Value-at-Risk: Python 3 module")
    set(quorvex_python_lines
        "The module quorvex computes the Value-at-Risk of input documents and of"
        "prices held in numpy arrays or pandas DataFrames with the calculator of"
        "quorvex-var in the same process. quorvex.distributed runs many documents"
        "on a Dask cluster.")
    if(COMMAND quorvex_debian_package)
        # the packages' shared conventions: copyright, changelog, description
        quorvex_debian_package(python python3-quorvex python
            "${quorvex_python_summary}" ${quorvex_python_lines})
    else()
        string(JOIN "\n" quorvex_python_long ${quorvex_python_lines})
        set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-quorvex)
        set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
        set(CPACK_COMPONENT_PYTHON_DESCRIPTION
            "${quorvex_python_summary}\n${quorvex_python_long}")
    endif()
    set(CPACK_DEBIAN_PYTHON_PACKAGE_SHLIBDEPS ON)
    math(EXPR quorvex_python_next "${quorvex_python_minor} + 1")
    set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
        "python3 (>= ${quorvex_python_major}.${quorvex_python_minor}~), python3 (<< ${quorvex_python_major}.${quorvex_python_next}), python3-numpy, python3-pandas")
    set(CPACK_DEBIAN_PYTHON_PACKAGE_RECOMMENDS python3-distributed)
endif()
