# zrn_library(<target> [DEPS <targets>...])
# A static library of every .cpp in the calling folder (recursively); the
# project root is the include root, so headers are included as "folder/x.h".
function(zrn_library target)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  if(NOT sources)
    # A folder whose first source has not landed yet builds as headers only.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${target} INTERFACE ${ARG_DEPS} Threads::Threads)
    return()
  endif()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} Threads::Threads)
endfunction()

# zrn_unity_batches(<target> <batch size>)
# Compiles a target's sources a batch to a unit, as CMake's unity build does,
# but each batch names its sources from the project root ("tests/x/y.cpp",
# found through the include root) instead of by absolute path: the batch's
# text is then the same in every clone, so the compiler cache serves a fresh
# clone what another one compiled.
function(zrn_unity_batches target size)
  get_target_property(sources ${target} SOURCES)
  list(FILTER sources INCLUDE REGEX "\\.cpp$")
  list(SORT sources)
  set(batches "")
  set(text "")
  set(count 0)
  set(index 0)
  foreach(source IN LISTS sources)
    file(RELATIVE_PATH relative "${PROJECT_SOURCE_DIR}" "${source}")
    string(APPEND text "#include \"${relative}\"\n")
    math(EXPR count "${count} + 1")
    if(count EQUAL size)
      set(batch "${CMAKE_CURRENT_BINARY_DIR}/batches/${target}_${index}.cpp")
      file(GENERATE OUTPUT "${batch}" CONTENT "${text}")
      list(APPEND batches "${batch}")
      math(EXPR index "${index} + 1")
      set(text "")
      set(count 0)
    endif()
  endforeach()
  if(count GREATER 0)
    set(batch "${CMAKE_CURRENT_BINARY_DIR}/batches/${target}_${index}.cpp")
    file(GENERATE OUTPUT "${batch}" CONTENT "${text}")
    list(APPEND batches "${batch}")
  endif()
  set_source_files_properties(${sources} TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY ON)
  target_sources(${target} PRIVATE ${batches})
  target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}")
endfunction()

# zrn_test_folder(<name> DEPS <targets>... [PER_TEST] [COST <n>] [TIMEOUT <seconds>])
# One test program of every .cpp in the calling tests folder. CTest runs each
# of its test suites as a process of its own (each test with PER_TEST; the
# list is made when the program is built, zrn_test_list.cmake). Each process
# may take TIMEOUT seconds (1500 when not given), a guard against hangs. CTest
# starts the tests of a higher COST first (1 when not given), so that the long
# ones do not end the run alone.
function(zrn_test_folder name)
  cmake_parse_arguments(ARG "PER_TEST" "TIMEOUT;COST" "DEPS" ${ARGN})
  if(NOT ARG_COST)
    set(ARG_COST 1)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 1500)
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(NOT sources)
    return()
  endif()
  add_executable(test_${name} ${sources})
  target_include_directories(test_${name} PRIVATE "${PROJECT_SOURCE_DIR}" "${PROJECT_SOURCE_DIR}/tests")
  target_link_libraries(test_${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main Threads::Threads)
  # The test files share heavy headers (the JSON library, the fixtures), whose
  # code each unit would generate again: compiled a batch to a unit instead.
  # Each test file keeps its helpers in a namespace of its own, and GCC's
  # warning on types of an unnamed namespace inside a header misreads the
  # files of a batch as headers.
  zrn_unity_batches(test_${name} 8)
  target_compile_options(test_${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  # A program built for another system is listed and run there (.ci/windows).
  if(CMAKE_CROSSCOMPILING)
    return()
  endif()

  set(list_file "${CMAKE_CURRENT_BINARY_DIR}/test_${name}_list.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/test_${name}_include.cmake")
  if(ARG_PER_TEST)
    set(per_test ON)
  else()
    set(per_test OFF)
  endif()
  add_custom_command(TARGET test_${name} POST_BUILD
    COMMAND "${CMAKE_COMMAND}" "-DPROGRAM=$<TARGET_FILE:test_${name}>" "-DNAME=${name}" "-DOUTPUT=${list_file}"
            "-DTIMEOUT=${ARG_TIMEOUT}" "-DCOST=${ARG_COST}" "-DPER_TEST=${per_test}" -P "${PROJECT_SOURCE_DIR}/cmake/zrn_test_list.cmake"
    BYPRODUCTS "${list_file}" VERBATIM)
  file(WRITE "${include_file}"
    "if(EXISTS \"${list_file}\")\n  include(\"${list_file}\")\nelse()\n"
    "  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
