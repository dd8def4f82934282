# What a cross build takes from the build machine's Debian packages, without
# ever putting the build machine's /usr/include on the target's include path:
# - nlohmann/json, header-only: its folder alone, through a link in the build
#   tree, as the package nlohmann_json;
# - toml++, header-only: its folder alone, linked the same way;
# - GoogleTest, built from the sources of Debian's googletest package.

set(QUORIN_CROSS_ROOT ${PROJECT_BINARY_DIR}/cross-root)
list(APPEND CMAKE_FIND_ROOT_PATH ${QUORIN_CROSS_ROOT})

set(QUORIN_NLOHMANN_JSON_HEADERS /usr/include/nlohmann
    CACHE PATH "The folder of nlohmann/json's headers on the build machine")
if(NOT EXISTS ${QUORIN_NLOHMANN_JSON_HEADERS}/json.hpp)
  message(FATAL_ERROR "No nlohmann/json.hpp in ${QUORIN_NLOHMANN_JSON_HEADERS}: "
                      "install nlohmann-json3-dev")
endif()
file(MAKE_DIRECTORY ${QUORIN_CROSS_ROOT}/include)
file(CREATE_LINK ${QUORIN_NLOHMANN_JSON_HEADERS} ${QUORIN_CROSS_ROOT}/include/nlohmann SYMBOLIC)
file(READ ${QUORIN_NLOHMANN_JSON_HEADERS}/detail/abi_macros.hpp _quorin_json_abi)
string(REGEX MATCH "NLOHMANN_JSON_VERSION_MAJOR ([0-9]+)" _ ${_quorin_json_abi})
set(_quorin_json_major ${CMAKE_MATCH_1})
string(REGEX MATCH "NLOHMANN_JSON_VERSION_MINOR ([0-9]+)" _ ${_quorin_json_abi})
set(_quorin_json_version ${_quorin_json_major}.${CMAKE_MATCH_1})
set(_quorin_json_config ${QUORIN_CROSS_ROOT}/lib/cmake/nlohmann_json)
file(WRITE ${_quorin_json_config}/nlohmann_jsonConfig.cmake
     "if(NOT TARGET nlohmann_json::nlohmann_json)\n"
     "  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)\n"
     "  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES\n"
     "    INTERFACE_INCLUDE_DIRECTORIES \"${QUORIN_CROSS_ROOT}/include\")\n"
     "endif()\n")
set(QUORIN_TOMLPLUSPLUS_HEADERS /usr/include/toml++
    CACHE PATH "The folder of toml++'s headers on the build machine")
if(NOT EXISTS ${QUORIN_TOMLPLUSPLUS_HEADERS}/toml.h)
  message(FATAL_ERROR "No toml++/toml.h in ${QUORIN_TOMLPLUSPLUS_HEADERS}: "
                      "install libtomlplusplus-dev")
endif()
file(CREATE_LINK ${QUORIN_TOMLPLUSPLUS_HEADERS} ${QUORIN_CROSS_ROOT}/include/toml++ SYMBOLIC)
include(CMakePackageConfigHelpers)
write_basic_package_version_file(${_quorin_json_config}/nlohmann_jsonConfigVersion.cmake
                                 VERSION ${_quorin_json_version} COMPATIBILITY SameMajorVersion)

# quorin_cross_gtest(): GTest::gtest, GTest::gmock and GTest::gtest_main.
macro(quorin_cross_gtest)
  set(QUORIN_GOOGLETEST_SOURCES /usr/src/googletest
      CACHE PATH "GoogleTest's sources (Debian's googletest package)")
  if(NOT EXISTS ${QUORIN_GOOGLETEST_SOURCES}/CMakeLists.txt)
    message(FATAL_ERROR "No GoogleTest sources in ${QUORIN_GOOGLETEST_SOURCES}: "
                        "install googletest")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(${QUORIN_GOOGLETEST_SOURCES} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  foreach(_lib gtest gmock gtest_main)
    if(NOT TARGET GTest::${_lib})
      add_library(GTest::${_lib} ALIAS ${_lib})
    endif()
  endforeach()
endmacro()
