# The Debian package: `cpack -G DEB` in the build directory makes
# morvane-bench_<version>_<arch>.deb from the install rules (the four
# programs under /usr/bin, the corpus under /usr/share/morvane-bench, the
# examples under /usr/share/doc/morvane-bench). Runtime dependencies are read
# off the programs by dpkg-shlibdeps (dpkg-dev, which build-essential brings).
# Debian policy: every package carries its copyright file beside its docs.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian-copyright
  DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME morvane-bench)
set(CPACK_PACKAGE_VENDOR "morvane-bench")
set(CPACK_PACKAGE_CONTACT "morvane-bench maintainers <morvane-bench@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Benchmark harness for OpenAI-compatible LLM inference servers")
set(CPACK_PACKAGE_DESCRIPTION
  "morvane-bench measures a serving recipe under a fixed, seeded workload and writes\n\
JSON-lines records; morvane-sweep benchmarks many recipes, each on an\n\
engine it starts, locally or through Slurm, and keeps them in SQLite;\n\
morvane-report shows, compares and ranks runs;\n\
morvane-engine-sim is a load-modelling engine simulator for trying it out.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# NVML is opened at run time when present; without it power columns are null.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libnvidia-ml1")
include(CPack)

# The package test builds the .deb with this build's cpack and installs it
# into a scratch root; it needs every installed program built first.
function(morvane_attach_package_test)
  if(TARGET package_deb_test)
    add_dependencies(package_deb_test morvane-bench morvane-engine-sim morvane-report morvane-sweep)
    target_compile_definitions(package_deb_test PRIVATE
      MORVANE_CPACK="${CMAKE_CPACK_COMMAND}"
      MORVANE_CPACK_CONFIG="${PROJECT_BINARY_DIR}/CPackConfig.cmake")
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL morvane_attach_package_test)
