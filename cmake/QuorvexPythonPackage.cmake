# The Debian package python3-quorvex (component "python", python/): the
# module in Debian's dist-packages, for the interpreter it was built for.

if(TARGET quorvex_python)
    list(APPEND CPACK_COMPONENTS_ALL python)
    set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-quorvex)
    set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
    set(CPACK_DEBIAN_PYTHON_PACKAGE_SHLIBDEPS ON)
    math(EXPR quorvex_python_next "${quorvex_python_minor} + 1")
    set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
        "python3 (>= ${quorvex_python_major}.${quorvex_python_minor}~), python3 (<< ${quorvex_python_major}.${quorvex_python_next}), python3-numpy, python3-pandas")
    set(CPACK_DEBIAN_PYTHON_PACKAGE_RECOMMENDS python3-distributed)
    set(CPACK_COMPONENT_PYTHON_DESCRIPTION
        "parametric portfolio Value-at-Risk: Python 3 module\n"
        "The module quorvex computes the Value-at-Risk of input documents and of\n"
        "prices held in numpy arrays or pandas DataFrames, with the calculator of\n"
        "quorvex-var in the same process; quorvex.distributed runs many documents\n"
        "on a Dask cluster.")
endif()
