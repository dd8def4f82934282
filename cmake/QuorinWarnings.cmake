# Warnings for every target of our own; errors when QUORIN_WERROR is on (always in CI).
function(quorin_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 $<$<BOOL:${QUORIN_WERROR}>:/WX>)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow
                           -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
                           -Wconversion -Wsign-conversion -Wnull-dereference
                           $<$<BOOL:${QUORIN_WERROR}>:-Werror>)
    # The sanitizers' instrumentation makes GCC's flow analysis report
    # uninitialised values and null dereferences inside the standard library
    # that are not there; the sanitizers check those for real at run time.
    if(CMAKE_CXX_FLAGS MATCHES "-fsanitize" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized -Wno-null-dereference)
    endif()
    # With MinGW's inlining, GCC 12 reports an overlapping copy inside the
    # standard library's "text" + std::string that cannot happen (GCC bug
    # 105329, fixed in 13).
    if(WIN32 AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
      target_compile_options(${target} PRIVATE -Wno-restrict)
    endif()
  endif()
endfunction()

# A GoogleTest program of one layer, registered with CTest.
function(quorin_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  quorin_warnings(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(CMAKE_CROSSCOMPILING)
    # Under an emulator (wine) each start costs the better part of a second:
    # one CTest test per program, which runs all of its cases.
    add_test(NAME ${name} COMMAND ${name})
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
                         PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endif()
endfunction()
