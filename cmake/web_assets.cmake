# Builds the front end (web/) with npm and embeds its output, Brotli-compressed, into the shell.
# Defines `kt_web_assets_source`, the generated C++ source holding the asset bundle.

option(KT_DEV_SERVER "Load the front end from the development server (localhost:1420)" OFF)

set(kt_web_dir ${CMAKE_SOURCE_DIR}/web)
set(kt_web_out ${CMAKE_BINARY_DIR}/web/dist)
set(kt_web_stamp ${CMAKE_BINARY_DIR}/web/build.stamp)
set(kt_web_assets_source ${CMAKE_BINARY_DIR}/generated/webshell/assets_generated.cpp)

find_program(KT_NPM npm REQUIRED)
# The account site's host (src/config) is also the front end's site origin.
if(NOT DEFINED KT_ACCOUNT_SITE_HOST)
  message(FATAL_ERROR "KT_ACCOUNT_SITE_HOST is not set; src/config defines it")
endif()

file(GLOB_RECURSE kt_web_inputs CONFIGURE_DEPENDS
     ${kt_web_dir}/src/* ${kt_web_dir}/public/* ${kt_web_dir}/*.html ${kt_web_dir}/*.json
     ${kt_web_dir}/*.ts ${kt_web_dir}/*.mjs ${kt_web_dir}/*.js)
list(FILTER kt_web_inputs EXCLUDE REGEX "/node_modules/|/dist/")

# The build is the one owner of the npm packages: installed from the lock file when it changes.
# They go where npm puts them (web/node_modules); the stamp is the build tree's.
set(kt_npm_stamp ${CMAKE_BINARY_DIR}/web/npm-ci.stamp)
add_custom_command(
  OUTPUT ${kt_npm_stamp}
  COMMAND ${KT_NPM} ci --no-audit --no-fund --loglevel=error
  COMMAND ${CMAKE_COMMAND} -E touch ${kt_npm_stamp}
  DEPENDS ${kt_web_dir}/package-lock.json
  WORKING_DIRECTORY ${kt_web_dir}
  COMMENT "Installing the front end's npm packages"
  VERBATIM)

add_custom_command(
  OUTPUT ${kt_web_stamp}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${kt_web_out}
  COMMAND ${CMAKE_COMMAND} -E env VITE_ACCOUNT_SITE_HOST=${KT_ACCOUNT_SITE_HOST}
          ${KT_NPM} --prefix ${kt_web_dir} run build --silent -- --outDir ${kt_web_out} --emptyOutDir
  COMMAND ${CMAKE_COMMAND} -E touch ${kt_web_stamp}
  DEPENDS ${kt_web_inputs} ${kt_npm_stamp}
  COMMENT "Building the front end"
  VERBATIM)

find_package(OpenSSL REQUIRED)
pkg_check_modules(kt_brotlienc REQUIRED IMPORTED_TARGET libbrotlienc)
add_executable(kt_embed_assets ${CMAKE_SOURCE_DIR}/src/webshell/tools/embed_assets.cpp)
target_link_libraries(kt_embed_assets PRIVATE PkgConfig::kt_brotlienc OpenSSL::Crypto)

add_custom_command(
  OUTPUT ${kt_web_assets_source}
  COMMAND kt_embed_assets ${kt_web_out} ${kt_web_assets_source}
  DEPENDS ${kt_web_stamp} kt_embed_assets
  COMMENT "Embedding the front end"
  VERBATIM)
