# Build conventions shared by every target.
add_library(veltrin_options INTERFACE)
target_compile_options(veltrin_options INTERFACE -Wall -Wextra)
if(VELTRIN_WERROR)
  target_compile_options(veltrin_options INTERFACE -Werror)
endif()
if(VELTRIN_SANITIZE)
  target_compile_options(veltrin_options INTERFACE -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(veltrin_options INTERFACE -fsanitize=address,undefined)
endif()

# veltrin_module(<Folder> [TARGET name] [EXCLUDE sub-folder ...] [DEPS ...])
# One static library per folder, from every .cpp below it (sub-folders included, except
# those named in EXCLUDE, which are libraries of their own).
# Includes are written from the project root: #include "LeaseModel/EpochID.hpp".
function(veltrin_module folder)
  cmake_parse_arguments(ARG "" "TARGET" "DEPS;EXCLUDE" ${ARGN})
  set(target ${folder})
  if(ARG_TARGET)
    set(target ${ARG_TARGET})
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  foreach(sub IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "^${PROJECT_SOURCE_DIR}/${folder}/${sub}/")
  endforeach()
  if(NOT sources)
    return()
  endif()
  veltrin_unity_batches(${target} sources ${sources})
  if(VELTRIN_FUZZ_ONLY)
    # The fuzz build compiles only the libraries its targets link.
    add_library(${target} STATIC EXCLUDE_FROM_ALL ${sources})
  else()
    add_library(${target} STATIC ${sources})
  endif()
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC veltrin_options)
  foreach(dep IN LISTS ARG_DEPS)
    if(TARGET ${dep} OR dep MATCHES "::")
      target_link_libraries(${target} PUBLIC ${dep})
    endif()
  endforeach()
endfunction()

# Platform/<Facility>/ folders each become a library named Platform<Facility>.
# Their extra system libraries are declared in Platform/<Facility>/Link.cmake
# (which sets PLATFORM_DEPS), so adding a facility needs no edit here.
function(veltrin_platform_libraries)
  file(GLOB facilities LIST_DIRECTORIES true ${PROJECT_SOURCE_DIR}/Platform/*)
  foreach(dir IN LISTS facilities)
    if(NOT IS_DIRECTORY ${dir})
      continue()
    endif()
    get_filename_component(name ${dir} NAME)
    set(PLATFORM_DEPS "")
    if(EXISTS ${dir}/Link.cmake)
      include(${dir}/Link.cmake)
    endif()
    veltrin_module(Platform/${name} TARGET Platform${name} DEPS ${PLATFORM_DEPS} Toolkit)
  endforeach()
endfunction()

# veltrin_test(<Module> [DEPS ...]): one GoogleTest executable per tests/<Module>/ folder.
function(veltrin_test module)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${module}/*.cpp)
  if(NOT sources)
    return()
  endif()
  string(REPLACE "/" "" name "tests_${module}")
  add_executable(${name} ${sources})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE veltrin_options GTest::gtest GTest::gmock GTest::gtest_main)
  foreach(dep IN LISTS ARG_DEPS)
    if(TARGET ${dep} OR dep MATCHES "::")
      target_link_libraries(${name} PRIVATE ${dep})
    endif()
  endforeach()
  # Recorded test data (face photographs with their labels) is kept in the repository.
  veltrin_source_definition(${name} VELTRIN_TESTDATA_DIR "${PROJECT_SOURCE_DIR}/tests/data")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp")
endfunction()

# veltrin_source_definition(<target> <MACRO> <value>): defines MACRO as the string value in
# only those sources of target that name it. For absolute paths: every other source then
# compiles to the same command line in any checkout, so ccache shares it between clones.
# A source that starts naming MACRO needs a fresh `cmake --preset ...` to get it.
function(veltrin_source_definition target macro value)
  get_target_property(sources ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  foreach(src IN LISTS sources)
    cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${dir})
    # A batch (see veltrin_unity_batches) gets the definition when one of its sources names it.
    get_source_file_property(members ${src} TARGET_DIRECTORY ${target} VELTRIN_BATCH_SOURCES)
    if(NOT members)
      set(members ${src})
    endif()
    set(uses "")
    foreach(member IN LISTS members)
      if(NOT uses)
        file(STRINGS ${member} uses REGEX "${macro}" LIMIT_COUNT 1)
      endif()
    endforeach()
    if(uses)
      set_property(SOURCE ${src} TARGET_DIRECTORY ${target}
        APPEND PROPERTY COMPILE_DEFINITIONS "${macro}=\"${value}\"")
    endif()
  endforeach()
endfunction()

# A library's sources are compiled in batches: one generated source per VELTRIN_BATCH_SIZE
# sources, including them. Sources of one module share most headers and template
# instantiations (JSON above all), so a batch compiles in well under half the time of its
# sources one by one, and a module's compile time stays in proportion to its own code.
# The generated source includes by paths from the project root, so it reads the same in
# every checkout and ccache shares it between clones.
# Names at namespace scope, anonymous namespaces included, must therefore be unique across
# a library's sources; a source that cannot be renamed is listed in VELTRIN_COMPILE_ALONE
# (top-level CMakeLists.txt). VELTRIN_BATCH_SIZE 1 compiles every source on its own.
# Test sources are not batched: their many file-local helpers share names.
set(VELTRIN_BATCH_SIZE 8 CACHE STRING "Library sources per compiled batch (1: no batches)")

# veltrin_unity_batches(<target> <out-var> <sources>...): sets out-var to the sources to
# compile for target: generated batches, and on their own the sources outside the project.
function(veltrin_unity_batches target out)
  set(result "")
  set(batch "")
  set(index 0)
  foreach(src IN LISTS ARGN)
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR ${src} NORMALIZE inside)
    cmake_path(RELATIVE_PATH src BASE_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE relative)
    if(VELTRIN_BATCH_SIZE LESS 2 OR NOT inside OR relative IN_LIST VELTRIN_COMPILE_ALONE)
      list(APPEND result ${src})
      continue()
    endif()
    list(APPEND batch ${src})
    list(LENGTH batch length)
    if(length EQUAL VELTRIN_BATCH_SIZE)
      veltrin_write_batch(${target} ${index} result ${batch})
      math(EXPR index "${index} + 1")
      set(batch "")
    endif()
  endforeach()
  if(batch)
    veltrin_write_batch(${target} ${index} result ${batch})
  endif()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

function(veltrin_write_batch target index out)
  set(sources ${ARGN})
  list(LENGTH sources length)
  if(length EQUAL 1)
    set(${out} ${${out}} ${sources} PARENT_SCOPE)
    return()
  endif()
  set(content "// Generated by the build: compiles these sources of ${target} as one.\n")
  foreach(src IN LISTS sources)
    cmake_path(RELATIVE_PATH src BASE_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE relative)
    string(APPEND content "#include \"${relative}\"\n")
  endforeach()
  set(file ${CMAKE_CURRENT_BINARY_DIR}/batches/${target}_${index}.cpp)
  # Written only when it changes, so a fresh configure rebuilds nothing.
  file(CONFIGURE OUTPUT ${file} CONTENT "${content}" @ONLY)
  set_source_files_properties(${file} PROPERTIES VELTRIN_BATCH_SOURCES "${sources}")
  set(${out} ${${out}} ${file} PARENT_SCOPE)
endfunction()
