# Copies the run-time resources beside the program and packs the public CPV classifier into
# resources/dk021_uk.json.gz. The classifier source lives outside the repository; without it the
# build still succeeds and the program runs with reduced classifier help.
set(KORVELIN_RESOURCE_OUT ${CMAKE_BINARY_DIR}/resources)
set(CPV_SOURCE "${CMAKE_SOURCE_DIR}/../shared/data/dk021_uk.json" CACHE FILEPATH "DK 021 classifier JSON")
file(GLOB RESOURCE_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/resources/*)
list(FILTER RESOURCE_FILES EXCLUDE REGEX "\\.qrc$")
set(RESOURCE_OUTPUTS)
foreach(f ${RESOURCE_FILES})
  get_filename_component(n ${f} NAME)
  add_custom_command(OUTPUT ${KORVELIN_RESOURCE_OUT}/${n}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${f} ${KORVELIN_RESOURCE_OUT}/${n}
    DEPENDS ${f})
  list(APPEND RESOURCE_OUTPUTS ${KORVELIN_RESOURCE_OUT}/${n})
endforeach()
if(EXISTS ${CPV_SOURCE})
  add_executable(korvelin_gzip cmake/gzip_file.cpp)
  target_link_libraries(korvelin_gzip PRIVATE ZLIB::ZLIB)
  add_custom_command(OUTPUT ${KORVELIN_RESOURCE_OUT}/dk021_uk.json.gz
    COMMAND korvelin_gzip ${CPV_SOURCE} ${KORVELIN_RESOURCE_OUT}/dk021_uk.json.gz
    DEPENDS ${CPV_SOURCE} korvelin_gzip)
  list(APPEND RESOURCE_OUTPUTS ${KORVELIN_RESOURCE_OUT}/dk021_uk.json.gz)
else()
  message(STATUS "Classifier ${CPV_SOURCE} not found: building without it")
endif()
add_custom_target(korvelin_resources ALL DEPENDS ${RESOURCE_OUTPUTS})
add_dependencies(korvelin korvelin_resources)

# The user guide is written at build time from the program's own help texts (each main tab's help
# and the tour's steps, as the pages register them), so it always says what the program says. Its
# writer links the whole program: only the program (and the test of the guide) waits for it, not
# every test program that needs the other resources.
add_executable(korvelin_make_guide cmake/make_guide.cpp)
target_link_libraries(korvelin_make_guide PRIVATE korvelin_app)
add_custom_command(OUTPUT ${KORVELIN_RESOURCE_OUT}/guide_uk.pdf
  COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0
    $<TARGET_FILE:korvelin_make_guide> ${KORVELIN_RESOURCE_OUT}/guide_uk.pdf
  DEPENDS korvelin_make_guide
  COMMENT "Writing the user guide guide_uk.pdf")
add_custom_target(korvelin_guide ALL DEPENDS ${KORVELIN_RESOURCE_OUT}/guide_uk.pdf)
add_dependencies(korvelin korvelin_guide)
