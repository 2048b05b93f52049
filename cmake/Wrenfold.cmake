# wf_platform_library(<name> SOURCES ... [DEPS ...] [SHARED])
# A library under platform/<name>, public headers in platform/<name>/include. Its objects (target
# wf_<name>_objects) are linked into libwrenfold, so that a process loads one library of ours and not
# one per platform library; consumers of the tree (tests, benchmarks) name it wf_<name>, which gives its
# headers and links the library that holds it (wrenfold_internal). SHARED keeps it a shared library
# of its own, target wf_<name>: the plug-in runtime, which plug-ins link as well as the host.
function(wf_platform_library name)
  cmake_parse_arguments(ARG "SHARED" "" "SOURCES;DEPS" ${ARGN})
  # A dependency on another platform library is a dependency on its headers: its objects are in
  # libwrenfold already.
  set(_deps)
  foreach(_dep IN LISTS ARG_DEPS)
    list(APPEND _deps "$<IF:$<TARGET_EXISTS:${_dep}_objects>,${_dep}_objects,${_dep}>")
  endforeach()
  if(ARG_SHARED)
    add_library(wf_${name} SHARED ${ARG_SOURCES})
    set(_target wf_${name})
  else()
    set(_target wf_${name}_objects)
    add_library(${_target} OBJECT ${ARG_SOURCES})
    add_library(wf_${name} INTERFACE)
    target_link_libraries(wf_${name} INTERFACE ${_target} wrenfold_internal)
  endif()
  target_include_directories(${_target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(${_target} PUBLIC ${_deps})
  # The list libwrenfold links (WRENFOLD_PLATFORM_LIBS in the top CMakeLists.txt) is read from here.
  set_property(GLOBAL APPEND PROPERTY WRENFOLD_PLATFORM_LIBS ${_target})
endfunction()

# wf_test(<name> SOURCES ... [LIBS ...] [ENV ...] [CONCURRENCY])
# A GoogleTest executable whose cases are registered with CTest one by one, plus <name>.whole, which
# runs the whole binary shuffled and repeated so that no case leans on another's left-overs.
# CONCURRENCY labels every case "concurrency": the ThreadSanitizer build runs those.
# Sanitizer builds run several times slower: WRENFOLD_TEST_TIME_SCALE multiplies every CTest time-out
# and reaches the tests as a define (tests/support/TimeScale.h scales their waits by it), and
# WRENFOLD_TEST_WHOLE_REPEAT sets how often the whole run repeats, so it fits the same budget.
set(WRENFOLD_TEST_TIME_SCALE 1 CACHE STRING "Factor on the tests' time limits (sanitizer builds are slower)")
set(WRENFOLD_TEST_WHOLE_REPEAT 10 CACHE STRING "How often <test>.whole repeats the shuffled binary")
function(wf_test name)
  cmake_parse_arguments(ARG "CONCURRENCY" "" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE WRENFOLD_TEST_TIME_SCALE=${WRENFOLD_TEST_TIME_SCALE})
  math(EXPR _case_timeout "120 * ${WRENFOLD_TEST_TIME_SCALE}")
  math(EXPR _whole_timeout "600 * ${WRENFOLD_TEST_TIME_SCALE}")
  math(EXPR _discovery_timeout "30 * ${WRENFOLD_TEST_TIME_SCALE}")
  if(ARG_ENV)
    # Discovery and every test run go through env(1), so several variables survive intact.
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "env;${ARG_ENV}")
  endif()
  set(_properties PROPERTIES TIMEOUT ${_case_timeout})
  if(ARG_CONCURRENCY)
    list(APPEND _properties LABELS concurrency)
    # The ThreadSanitizer stage builds only these (wf_concurrency_tests), not the whole tree.
    if(NOT TARGET wf_concurrency_tests)
      add_custom_target(wf_concurrency_tests)
    endif()
    add_dependencies(wf_concurrency_tests ${name})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT ${_discovery_timeout} ${_properties})
  # add_test runs a target through its emulator too, so the whole run sees the same environment.
  add_test(NAME ${name}.whole COMMAND ${name} --gtest_shuffle --gtest_repeat=${WRENFOLD_TEST_WHOLE_REPEAT})
  set_tests_properties(${name}.whole PROPERTIES LABELS "whole" TIMEOUT ${_whole_timeout})
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/WrenfoldPlugin.cmake)

# wf_plugin(<name> SOURCES ...)
# A plug-in of the tree: a shared object in the plug-in folder, linked to the plug-in runtime only.
function(wf_plugin name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} MODULE ${ARG_SOURCES})
  wrenfold_plugin_properties(${name})
  set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${WRENFOLD_PLUGIN_OUTPUT_DIR})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/include)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  # Every plug-in of the tree, for builds that make only some targets (scripts/test.sh).
  if(NOT TARGET wf_plugins)
    add_custom_target(wf_plugins)
  endif()
  add_dependencies(wf_plugins ${name})
endfunction()

# Adds every direct subfolder of the current folder that has a CMakeLists.txt, in name order.
function(wf_add_subdirectories)
  file(GLOB _dirs LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT _dirs)
  foreach(_d IN LISTS _dirs)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_d}/CMakeLists.txt)
      add_subdirectory(${_d})
    endif()
  endforeach()
endfunction()

# wf_subsystem(<name> [USES <subsystem>...] [INTERFACES <subsystem>/<header>...])
# One subsystem under src/<name>: an object library wrenfold_<name> of every source in the folder,
# folded into libwrenfold. Its sources see, besides include/ and the platform libraries, their own
# folder, the folders of the subsystems it USES and the single INTERFACES headers of others, under
# the usual "<subsystem>/<header>" names: the compiler refuses any other include, so the layering
# holds in the build. The allowed names are links in <build>/src-view/<name>.
function(wf_subsystem name)
  cmake_parse_arguments(ARG "" "" "USES;INTERFACES" ${ARGN})
  set(_src ${CMAKE_SOURCE_DIR}/src)
  file(GLOB _sources CONFIGURE_DEPENDS ${_src}/${name}/*.cpp)
  file(GLOB _headers CONFIGURE_DEPENDS ${_src}/${name}/*.h)
  set(_view ${CMAKE_BINARY_DIR}/src-view/${name})
  file(REMOVE_RECURSE ${_view})
  foreach(_folder IN ITEMS ${name} ${ARG_USES})
    if(NOT IS_DIRECTORY ${_src}/${_folder})
      message(FATAL_ERROR "subsystem ${name} uses ${_folder}, which is no folder of src/")
    endif()
    file(MAKE_DIRECTORY ${_view})
    file(CREATE_LINK ${_src}/${_folder} ${_view}/${_folder} SYMBOLIC)
  endforeach()
  foreach(_header IN LISTS ARG_INTERFACES)
    if(NOT EXISTS ${_src}/${_header})
      message(FATAL_ERROR "subsystem ${name} uses ${_header}, which is no header under src/")
    endif()
    get_filename_component(_folder ${_header} DIRECTORY)
    file(MAKE_DIRECTORY ${_view}/${_folder})
    file(CREATE_LINK ${_src}/${_header} ${_view}/${_header} SYMBOLIC)
  endforeach()
  add_library(wrenfold_${name} OBJECT ${_sources} ${_headers})
  target_include_directories(wrenfold_${name} PRIVATE ${CMAKE_SOURCE_DIR}/include ${_view})
  target_link_libraries(wrenfold_${name} PRIVATE ${WRENFOLD_PLATFORM_LIBS} Boost::thread Boost::chrono Boost::system
    Threads::Threads)
endfunction()

# wf_testimporter_test(<name> <wf_test arguments>...)
# A wf_test whose cases load the test importer plug-ins: built after them, told their folder
# (WRENFOLD_TEST_PLUGIN_DIR under CTest, WRENFOLD_TEST_PLUGIN_DIR_DEFAULT when run straight) and given
# their control headers.
function(wf_testimporter_test name)
  set(_args ${ARGN})
  set(_dir "WRENFOLD_TEST_PLUGIN_DIR=${WRENFOLD_PLUGIN_OUTPUT_DIR}")
  list(FIND _args ENV _env)
  if(_env EQUAL -1)
    list(APPEND _args ENV ${_dir})
  else()
    math(EXPR _env "${_env} + 1")
    list(INSERT _args ${_env} ${_dir})
  endif()
  wf_test(${name} ${_args})
  target_link_libraries(${name} PRIVATE ${CMAKE_DL_LIBS})
  target_include_directories(${name} PRIVATE ${WRENFOLD_TESTIMPORTER_INCLUDE_DIR})
  add_dependencies(${name} ${WRENFOLD_TESTIMPORTER_TARGETS})
  target_compile_definitions(${name} PRIVATE WRENFOLD_TEST_PLUGIN_DIR_DEFAULT="${WRENFOLD_PLUGIN_OUTPUT_DIR}")
endfunction()
