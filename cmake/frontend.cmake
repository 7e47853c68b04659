# The embedded front end: builds web/ with Vite and turns its output into a C++ source of
# Brotli-compressed assets that the program links.
#
# Provides, for the program's target:
#   TOLVASSE_EMBEDDED_ASSETS_SOURCE  the generated .cpp (defines
#                                    tolvasse::generated_embedded_assets())
#   tolvasse_embedded_assets         an OBJECT library holding that source; link it into the
#                                    program (target_link_libraries(... PRIVATE
#                                    tolvasse_embedded_assets)) or add the source directly
#   tolvasse_frontend                a target that builds the front end and the source
#   TOLVASSE_DIST_DIR                where the built front end lands (inside the build tree,
#                                    so parallel build trees never share one dist/)
#
# The steps, each rerun only when its inputs change:
#   1. npm ci in web/, only when web/package-lock.json changed (stamp file), and skipped when
#      web/node_modules already matches the lock file (cmake/npm_ci.cmake, the rule
#      scripts/deps.sh uses too), so other trees' installs are kept;
#   2. vite build into TOLVASSE_DIST_DIR, depending on every web source;
#   3. tools/embed_assets (a host tool built here) from TOLVASSE_DIST_DIR.
include_guard(GLOBAL)

find_package(PkgConfig REQUIRED)
pkg_check_modules(BROTLI_ENC REQUIRED IMPORTED_TARGET libbrotlienc)
pkg_check_modules(BROTLI_DEC REQUIRED IMPORTED_TARGET libbrotlidec)
find_program(TOLVASSE_NPM npm REQUIRED)
find_program(TOLVASSE_NPX npx REQUIRED)

set(_tv_web ${CMAKE_SOURCE_DIR}/web)
set(_tv_out ${CMAKE_BINARY_DIR}/frontend)
set(TOLVASSE_DIST_DIR ${_tv_out}/dist)
set(TOLVASSE_EMBEDDED_ASSETS_SOURCE ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp)
# The Makefile generators do not create the folders of custom commands' outputs.
file(MAKE_DIRECTORY ${_tv_out} ${CMAKE_BINARY_DIR}/generated)

# The embedder runs on the build machine; it is a plain program of this build.
add_executable(tolvasse_embed_assets ${CMAKE_SOURCE_DIR}/tools/embed_assets.cpp)
target_link_libraries(tolvasse_embed_assets PRIVATE PkgConfig::BROTLI_ENC PkgConfig::BROTLI_DEC)

# 1. Dependencies of the front end.
set(_tv_npm_stamp ${_tv_out}/npm-ci.stamp)
add_custom_command(
  OUTPUT ${_tv_npm_stamp}
  COMMAND ${CMAKE_COMMAND} -DDIR=${_tv_web} -DNPM=${TOLVASSE_NPM} -DSTAMP=${_tv_npm_stamp}
          -P ${CMAKE_CURRENT_LIST_DIR}/npm_ci.cmake
  DEPENDS ${_tv_web}/package-lock.json ${_tv_web}/package.json
          ${CMAKE_CURRENT_LIST_DIR}/npm_ci.cmake
  COMMENT "Front end: checking its npm dependencies"
  VERBATIM)

# 2. The Vite build, rerun whenever a source of the page changes: every file in every folder
# of web/ but node_modules/, dist/ and the tests' test/ (the globs are re-read on every
# build, so added or removed files and folders count too).
file(GLOB _tv_web_entries LIST_DIRECTORIES true CONFIGURE_DEPENDS ${_tv_web}/*)
set(_tv_web_sources)
foreach(_entry IN LISTS _tv_web_entries)
  get_filename_component(_name ${_entry} NAME)
  if(IS_DIRECTORY ${_entry} AND NOT _name MATCHES "^(node_modules|test|dist)$")
    file(GLOB_RECURSE _files CONFIGURE_DEPENDS ${_entry}/*)
    list(APPEND _tv_web_sources ${_files})
  endif()
endforeach()
# Tests do not reach the page.
list(FILTER _tv_web_sources EXCLUDE REGEX "\\.test\\.[jt]sx?$")
list(FILTER _tv_web_sources EXCLUDE REGEX "/__tests__/")
set(_tv_vite_stamp ${_tv_out}/vite.stamp)
add_custom_command(
  OUTPUT ${_tv_vite_stamp}
  COMMAND ${TOLVASSE_NPX} --no-install vite build --logLevel warn
          --outDir ${TOLVASSE_DIST_DIR} --emptyOutDir
  COMMAND ${CMAKE_COMMAND} -E touch ${_tv_vite_stamp}
  WORKING_DIRECTORY ${_tv_web}
  DEPENDS ${_tv_npm_stamp} ${_tv_web_sources}
          ${_tv_web}/index.html ${_tv_web}/package.json ${_tv_web}/vite.config.ts
          ${_tv_web}/tsconfig.json
  COMMENT "Front end: vite build -> ${TOLVASSE_DIST_DIR}"
  VERBATIM)

# 3. The asset table.
add_custom_command(
  OUTPUT ${TOLVASSE_EMBEDDED_ASSETS_SOURCE}
  COMMAND tolvasse_embed_assets ${TOLVASSE_DIST_DIR} ${TOLVASSE_EMBEDDED_ASSETS_SOURCE}
  DEPENDS ${_tv_vite_stamp} tolvasse_embed_assets
  COMMENT "Front end: embedding ${TOLVASSE_DIST_DIR}"
  VERBATIM)

add_custom_target(tolvasse_frontend DEPENDS ${TOLVASSE_EMBEDDED_ASSETS_SOURCE})

add_library(tolvasse_embedded_assets OBJECT ${TOLVASSE_EMBEDDED_ASSETS_SOURCE})
target_include_directories(tolvasse_embedded_assets PRIVATE ${CMAKE_SOURCE_DIR}/src)
add_dependencies(tolvasse_embedded_assets tolvasse_frontend)

# The table as the program links it: every stream decodes, and it holds exactly the front
# end's files. Runs with the program's other window-free checks.
add_executable(tolvasse_check_embedded_assets ${CMAKE_SOURCE_DIR}/tools/check_embedded_assets.cpp)
target_include_directories(tolvasse_check_embedded_assets PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(tolvasse_check_embedded_assets PRIVATE tolvasse_embedded_assets
                      PkgConfig::BROTLI_DEC)
add_test(NAME embedded_assets
         COMMAND tolvasse_check_embedded_assets ${CMAKE_SOURCE_DIR}/icons)
set_tests_properties(embedded_assets PROPERTIES LABELS integration)
