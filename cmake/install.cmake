# The program folder: `cmake --install <build> --prefix <p>` writes <p>/Korvelin with
#   Korvelin            the executable (the build's own is build/korvelin)
#   plugins/            the program's modules (PDF text, the capture receiver's HTTP server, charts)
#   resources/          what the program reads from its resources folder (icon, classifier, guide)
#   README.txt          how to run it and the Debian packages it needs
#   korvelin.installed  the mark that tells the program it runs installed (core/config.cpp)
# The release archive (scripts/package) holds this folder as its top folder, as the updater's
# Linux installation expects. `--strip` strips the executable and the modules.
set(KORVELIN_PROGRAM_FOLDER Korvelin)
install(PROGRAMS $<TARGET_FILE:korvelin> DESTINATION ${KORVELIN_PROGRAM_FOLDER} RENAME Korvelin)
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${KORVELIN_PROGRAM_FOLDER}/Korvelin\"
      COMMAND_ERROR_IS_FATAL ANY)
  endif()")
install(TARGETS korvelin_pdf korvelin_http korvelin_charts LIBRARY DESTINATION ${KORVELIN_PROGRAM_FOLDER}/plugins)
install(DIRECTORY ${KORVELIN_RESOURCE_OUT}/ DESTINATION ${KORVELIN_PROGRAM_FOLDER}/resources)

# The run-time packages: scripts/runtime-packages, as cmake/runtime_libs.cmake read it.
list(JOIN KORVELIN_RUNTIME_PACKAGES " " KORVELIN_RUNTIME_PACKAGE_LINE)
set(KORVELIN_INSTALL_OUT ${CMAKE_BINARY_DIR}/install-files)
file(CONFIGURE OUTPUT ${KORVELIN_INSTALL_OUT}/korvelin.installed
  CONTENT "Korvelin ${PROJECT_VERSION}: this folder is an installed program.\n")
configure_file(${CMAKE_SOURCE_DIR}/cmake/README.txt.in ${KORVELIN_INSTALL_OUT}/README.txt @ONLY)
install(FILES ${KORVELIN_INSTALL_OUT}/README.txt ${KORVELIN_INSTALL_OUT}/korvelin.installed
  DESTINATION ${KORVELIN_PROGRAM_FOLDER})
