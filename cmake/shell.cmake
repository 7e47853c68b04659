# The desktop shell (GTK 3 + WebKitGTK 4.1), the embedded front end and the program.
# Included by the root CMakeLists.txt when TOLVASSE_SHELL is on.
include_guard(GLOBAL)

find_package(PkgConfig REQUIRED)
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKITGTK REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
target_link_libraries(tolvasse_host PUBLIC PkgConfig::GTK3 PkgConfig::WEBKITGTK)

# The page scripts live as JavaScript sources and are compiled into the program as string
# constants; re-generated when a source changes.
set(_tv_script_dir ${CMAKE_BINARY_DIR}/generated/webshell)
function(tolvasse_embed_script source symbol output)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  file(READ ${source} _text)
  file(CONFIGURE OUTPUT ${output}
       CONTENT "// Generated from ${source}; edit that file.\n#pragma once\ninline constexpr const char ${symbol}[] = R\"tvjs(${_text})tvjs\";\n"
       @ONLY)
endfunction()
tolvasse_embed_script(${CMAKE_SOURCE_DIR}/src/webshell/ipc_script.js kIpcScriptSource
                      ${_tv_script_dir}/webshell/ipc_script.inc)
tolvasse_embed_script(${CMAKE_SOURCE_DIR}/src/webshell/opener_script.js kOpenerScriptSource
                      ${_tv_script_dir}/webshell/opener_script.inc)
target_include_directories(tolvasse_host PUBLIC ${_tv_script_dir})

# The embedded front end (npm ci + vite build + the Brotli embedder).
include(${CMAKE_SOURCE_DIR}/cmake/frontend.cmake)

add_executable(tolvasse ${CMAKE_SOURCE_DIR}/src/main.cpp)
target_link_libraries(tolvasse PRIVATE tolvasse_host tolvasse_embedded_assets)
