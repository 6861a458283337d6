# solvane_library(<target> [DEPS ...] [FOLDERS ...] [SEPARATE ...] [BATCH n]): one
# static library per source folder, made of every .cpp in it, so new units
# need no edit here. FOLDERS names sibling folders whose code calls this
# folder's and is called by it, so that they share its library. The
# libraries share one precompiled header of standard headers
# (src/CMakeLists.txt) and, with SOLVANE_UNITY_LIBRARIES, compile their units
# in batches of eight: most of a unit's time is the headers it parses.
# SEPARATE names units that compile on their own, because they give names
# of their unnamed namespace that a neighbour also uses; ALONE keeps every
# unit of the library on its own. BATCH n batches n units instead of eight,
# for libraries whose units all parse the same heavy headers (Qt's widgets,
# the scene's): there two batches in one cost 0.75-0.85 of the two apart.
# MOC runs Qt's moc over the library; moc reads a header only when it is a
# source of the target, and some classes with signals have no unit of their
# own, so the headers become sources.
function(solvane_library target)
  cmake_parse_arguments(ARG "ALONE;MOC" "BATCH" "DEPS;FOLDERS;SEPARATE" ${ARGN})
  set(_folders ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(_folder ${ARG_FOLDERS})
    list(APPEND _folders ${CMAKE_CURRENT_SOURCE_DIR}/../${_folder})
    # Such a folder is no CMake directory of its own: properties of its units
    # are set in this one (solvane_unit_directory).
    get_filename_component(_shared ${CMAKE_CURRENT_SOURCE_DIR}/../${_folder} ABSOLUTE)
    string(MAKE_C_IDENTIFIER "${_shared}" _key)
    set_property(GLOBAL PROPERTY SOLVANE_UNIT_DIRECTORY_${_key} ${CMAKE_CURRENT_SOURCE_DIR})
  endforeach()
  list(TRANSFORM _folders APPEND /*.cpp OUTPUT_VARIABLE _globs)
  file(GLOB _srcs CONFIGURE_DEPENDS ${_globs})
  if(_srcs)
    add_library(${target} STATIC ${_srcs})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
    target_precompile_headers(${target} REUSE_FROM solvane_lib_pch)
    if(SOLVANE_UNITY_LIBRARIES AND NOT ARG_ALONE)
      if(NOT ARG_BATCH)
        set(ARG_BATCH 8)
      endif()
      set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ARG_BATCH})
      foreach(_unit ${ARG_SEPARATE})
        set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/${_unit} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endforeach()
    endif()
    if(ARG_MOC)
      list(TRANSFORM _folders APPEND /*.h OUTPUT_VARIABLE _header_globs)
      file(GLOB _headers CONFIGURE_DEPENDS ${_header_globs})
      target_sources(${target} PRIVATE ${_headers})
      set_target_properties(${target} PROPERTIES AUTOMOC ON)
    endif()
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# The CMake directory whose target compiles the units of `folder`: the
# folder itself, or the one whose library it joins through FOLDERS.
function(solvane_unit_directory folder out)
  string(MAKE_C_IDENTIFIER "${folder}" _key)
  get_property(_owner GLOBAL PROPERTY SOLVANE_UNIT_DIRECTORY_${_key})
  if(_owner)
    set(${out} ${_owner} PARENT_SCOPE)
  else()
    set(${out} ${folder} PARENT_SCOPE)
  endif()
endfunction()

# Test bodies are mostly assertions: optimising them costs build time and
# buys no speed (the code under test is built as the libraries are), and
# their failures name file and line without debug information, which the
# libraries keep. The precompiled headers the tests share are built the same
# way, since a header built with optimisation does not serve a unit built
# without it. With SOLVANE_TEST_LAUNCHER they are compiled by clang (the
# headers too, which only serve units of the same compiler).
function(solvane_test_optimisation target)
  target_compile_options(${target} PRIVATE -O0 -g0)
  if(SOLVANE_TEST_LAUNCHER)
    set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER "${SOLVANE_TEST_LAUNCHER}")
  endif()
endfunction()

# What every test executable shares: include paths (with the generated
# headers that hold build-tree paths, so that no absolute path reaches a
# compile command) and the test framework.
function(solvane_test_settings target)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests
                             ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(${target} PRIVATE GTest::gtest GTest::gmock)
  # Under the sanitizers (scripts/sanitize-tests) a test unit's copy of
  # rapidjson's inline stack code may be the one linked: it skips the null
  # offset check, as the library units that include rapidjson do.
  if(SOLVANE_BUILD_FUZZ)
    target_compile_options(${target} PRIVATE -fno-sanitize=pointer-overflow)
  endif()
endfunction()

# solvane_tests(<prefix> [BATCH n] [FIRST regex] [TIMEOUT s] [DEPS ...]): one test executable per test folder,
# <prefix>_tests, made of every *_test.cpp in it. Each test case is still its
# own CTest entry, listed when ctest runs rather than at build time, ended
# after TIMEOUT seconds (300 unless given).
#
# With SOLVANE_UNITY_TESTS the files compile in batches of sixteen, or of
# BATCH where a folder's files are heavy enough that sixteen make too slow a
# unit or give names of their unnamed namespaces that a neighbour also uses.
# Under clang two batches in one cost 0.7-0.85 of the two apart. The batch
# files include the tests by paths relative to tests/, so that they read
# alike in every clone and the compiler cache can serve another clone. The
# files that include a header matching FIRST are batched together ahead of
# the others: a heavy header then costs the fewest batches its parse.
function(solvane_tests prefix)
  cmake_parse_arguments(ARG "" "BATCH;FIRST;TIMEOUT" "DEPS" ${ARGN})
  if(NOT ARG_BATCH)
    set(ARG_BATCH 16)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  set(_target ${prefix}_tests)
  set(_sources ${_tests})
  if(SOLVANE_UNITY_TESTS)
    if(ARG_FIRST)
      set(_first "")
      set(_rest "")
      foreach(_src ${_tests})
        file(STRINGS ${_src} _hit REGEX "#include \"[^\"]*(${ARG_FIRST})\"" LIMIT_COUNT 1)
        if(_hit)
          list(APPEND _first ${_src})
        else()
          list(APPEND _rest ${_src})
        endif()
      endforeach()
      set(_tests ${_first} ${_rest})
    endif()
    set(_sources "")
    set(_batch "")
    set(_n 0)
    list(LENGTH _tests _count)
    set(_i 0)
    foreach(_src ${_tests})
      file(RELATIVE_PATH _rel ${PROJECT_SOURCE_DIR}/tests ${_src})
      string(APPEND _batch "#include \"${_rel}\"\n")
      math(EXPR _i "${_i} + 1")
      math(EXPR _full "${_i} % ${ARG_BATCH}")
      if(_full EQUAL 0 OR _i EQUAL _count)
        set(_file ${CMAKE_CURRENT_BINARY_DIR}/unity/${prefix}_${_n}.cpp)
        file(CONFIGURE OUTPUT ${_file} CONTENT "${_batch}" @ONLY)
        list(APPEND _sources ${_file})
        set(_batch "")
        math(EXPR _n "${_n} + 1")
      endif()
    endforeach()
  endif()
  add_executable(${_target} ${_sources})
  solvane_test_settings(${_target})
  target_link_libraries(${_target} PRIVATE ${ARG_DEPS} GTest::gtest_main)
  target_precompile_headers(${_target} REUSE_FROM solvane_test_pch)
  solvane_test_optimisation(${_target})
  gtest_discover_tests(${_target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${ARG_TIMEOUT})
endfunction()

# solvane_plugin_library(<target> [DEPS ...]): a plug-in library (a shared
# module following the plug-in library contract) made of every .cpp in the
# folder, exporting only what it marks visible ("getLibDesc").
function(solvane_plugin_library target)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${target} MODULE ${_srcs})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${target} PRIVATE ${ARG_DEPS})
  set_target_properties(${target} PROPERTIES PREFIX "" CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_link_options(${target} PRIVATE -Wl,--exclude-libs,ALL)
endfunction()

# The folder an executable is written to: its own output folder when it has
# one, else its CMake directory's binary folder.
function(_solvane_output_folder target out)
  get_target_property(_dir ${target} RUNTIME_OUTPUT_DIRECTORY)
  if(NOT _dir)
    set(_dir ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  set(${out} ${_dir} PARENT_SCOPE)
endfunction()

# solvane_sky_data_beside(<target>): the sun and sky models' published tables
# and their licences (data/sky) are copied into "data/sky" beside the
# executable, where the models read them at run time. One copying target per
# folder: several executables of one folder copying the same files at once
# would race.
function(solvane_sky_data_beside target)
  _solvane_output_folder(${target} _dir)
  string(MAKE_C_IDENTIFIER "sky_data_${_dir}" _copy)
  if(NOT TARGET ${_copy})
    file(GLOB _sky_files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/data/sky/*)
    add_custom_target(${_copy}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${_dir}/data/sky
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${_sky_files} ${_dir}/data/sky/
      VERBATIM)
  endif()
  add_dependencies(${target} ${_copy})
endfunction()

# solvane_thumbnail_scenes_beside(<target>): the material thumbnails'
# preview scenes (data/material_thumbnail_scenes), with their project files,
# are copied into
# "material_thumbnail_scenes" beside the executable, where the material
# browser looks for its default scene. One copying target per folder.
function(solvane_thumbnail_scenes_beside target)
  _solvane_output_folder(${target} _dir)
  string(MAKE_C_IDENTIFIER "thumbnail_scenes_${_dir}" _copy)
  if(NOT TARGET ${_copy})
    file(GLOB _scene_files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/data/material_thumbnail_scenes/*.zvscene
         ${PROJECT_SOURCE_DIR}/data/material_thumbnail_scenes/*.solvane)
    add_custom_target(${_copy}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${_dir}/material_thumbnail_scenes
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${_scene_files} ${_dir}/material_thumbnail_scenes/
      VERBATIM)
  endif()
  add_dependencies(${target} ${_copy})
endfunction()

# solvane_plugins_beside(<target>): the runtime's plug-in libraries (the type
# catalogue) are copied into a "plugins" folder beside the executable, where
# the hub loads them from; the sky data and the thumbnail scenes (above) go
# with them, as every executable that starts an application builds the
# material browser. One copying target per folder, as above.
function(solvane_plugins_beside target)
  solvane_sky_data_beside(${target})
  solvane_thumbnail_scenes_beside(${target})
  if(NOT TARGET zorv_catalogue)
    return()
  endif()
  _solvane_output_folder(${target} _dir)
  string(MAKE_C_IDENTIFIER "plugins_${_dir}" _copy)
  if(NOT TARGET ${_copy})
    add_custom_target(${_copy}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${_dir}/plugins
      COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:zorv_catalogue> ${_dir}/plugins/
      DEPENDS zorv_catalogue
      VERBATIM)
  endif()
  add_dependencies(${target} ${_copy})
endfunction()
