# One static library per module: sources in src/, public headers in include/qv/<module>/,
# tests in tests/ (the *_test.cpp files one gtest executable <module>_tests labelled with the
# module; each *_peer_test.cpp, also labelled peer, and each file with its own main() an
# executable <module>_<file> of its own, but with PEERS the peer files one executable for all,
# each file still a ctest entry <module>_<file>).
#
#   qv_module(<name> [DEPS <targets...>] [PRIVATE_DEPS <targets...>]
#             [PCH <headers...>] [UNITY <batch>])
#   qv_module_tests(<name> [DEPS <targets...>] [LABELS <extra labels...>]
#                   [ENVIRONMENT <VAR=value...>] [GROUP <suffix> <regex>]
#                   [PEERS <suffix> <batch>] [PCH <headers...>] [UNITY <batch>]
#                   [FROM <folders...>])
#
# PCH: headers most of the target's files include (Boost.Beast, GStreamer, nlohmann), parsed
# once into a precompiled header; the test executables also get GoogleTest's there, and those
# of every module that names the same headers share one (qv_test_precompile). GCC takes a shared
# header only where the compile's definitions and -fPIC/-fPIE match the first executable's, and
# parses the text otherwise (-Winvalid-pch says so).
# UNITY: the files compiled in batches of <batch> (qv_unity), once the module's folder has set
# its file properties.
#
# Every test executable links qv::test_support, the helpers the modules' tests share, and its
# module's own tests/support/*.cpp, compiled once into <module>_test_support.

# A test executable's own files compile with less optimisation than the product: most of their
# compile is GoogleTest's and the fixtures' templates, whose speed no test depends on, while the
# code under test (the modules' libraries) keeps the build's flags. The line tables stay.
set(QV_TEST_OPTIMIZE -O0 CACHE STRING "Optimisation of the test executables' own files")
function(qv_test_compile_flags exe)
  if(QV_TEST_OPTIMIZE AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
    target_compile_options(${exe} PRIVATE ${QV_TEST_OPTIMIZE})
  endif()
  if(QV_TEST_LINK_OPTIONS)
    target_link_options(${exe} PRIVATE ${QV_TEST_LINK_OPTIONS})
  endif()
endfunction()

function(qv_module name)
  cmake_parse_arguments(ARG "" "UNITY" "DEPS;PRIVATE_DEPS;PCH" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/src/*.c)
  add_library(qv_${name} STATIC ${srcs})
  add_library(qv::${name} ALIAS qv_${name})
  target_include_directories(qv_${name}
    PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_compile_options(qv_${name} PRIVATE -Wall -Wextra -Wno-missing-field-initializers)
  target_link_libraries(qv_${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  if(ARG_PCH)
    target_precompile_headers(qv_${name} PRIVATE ${ARG_PCH})
  endif()
  if(ARG_UNITY)
    # A deferred call reads its arguments when it runs: EVAL puts this call's values in.
    cmake_language(EVAL CODE "cmake_language(DEFER CALL qv_unity qv_${name} ${ARG_UNITY} APART)")
  endif()
endfunction()

# Gives every test gtest_discover_tests found in <exe> the labels (a discovered test takes only
# one label through its PROPERTIES); runs when ctest reads the tests, after the discovery.
function(qv_label_discovered exe)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${exe}_labels.cmake)
  file(WRITE ${script}
       "if(DEFINED ${exe}_TESTS)\n  set_tests_properties(\${${exe}_TESTS} PROPERTIES LABELS \"${ARGN}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

# A test executable's precompiled header: GoogleTest and <headers...>, parsed once, by the
# first test executable that names the same headers, whatever its module; the others reuse it.
# GCC takes a shared header only where the definitions it was made with are the compile's too:
# so every test executable compiles with -pthread (its _REENTRANT), as the ones linking
# GStreamer, GIO or SDL do anyway, and one with definitions of its own shares only with those
# that have the same. Decided once the folder has set them; the ThreadSanitizer build, which
# makes few modules' tests, keeps each folder's apart, so that it builds no other module's tests
# for their header.
function(qv_test_precompile exe)
  target_compile_options(${exe} PRIVATE -pthread)
  cmake_language(EVAL CODE "cmake_language(DEFER CALL qv_test_precompile_now ${exe} ${ARGN})")
endfunction()
function(qv_test_precompile_now exe)
  set(key "qv_test_pch ${ARGN}")
  if(QV_TSAN)
    string(APPEND key " ${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  get_target_property(defs ${exe} COMPILE_DEFINITIONS)
  if(defs)
    list(JOIN defs " " defs)
    set(own "${key} ${defs}")
    string(MAKE_C_IDENTIFIER "${own}" own)
  endif()
  string(MAKE_C_IDENTIFIER "${key}" key)
  get_property(host GLOBAL PROPERTY ${key})
  if(NOT host AND defs)
    get_property(host GLOBAL PROPERTY ${own})
    set(key ${own})
  endif()
  if(host)
    target_precompile_headers(${exe} REUSE_FROM ${host})
  else()
    target_precompile_headers(${exe} PRIVATE <gtest/gtest.h> ${ARGN})
    set_property(GLOBAL PROPERTY ${key} ${exe})
  endif()
endfunction()

function(qv_module_tests name)
  if(NOT QV_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "UNITY" "DEPS;LABELS;ENVIRONMENT;GROUP;PEERS;PCH;FROM" ${ARGN})
  # FROM: the test files of several folders (relative to this one) in place of tests/, in the
  # order of their file names, as if they were one folder.
  if(ARG_FROM)
    set(keyed "")
    foreach(dir ${ARG_FROM})
      file(GLOB found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*_test.cpp)
      foreach(src ${found})
        get_filename_component(file ${src} NAME)
        list(APPEND keyed "${file}|${src}")
      endforeach()
    endforeach()
    list(SORT keyed)
    list(TRANSFORM keyed REPLACE "^[^|]*\\|" "")
    set(test_srcs ${keyed})
  else()
    file(GLOB test_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  endif()
  file(GLOB support_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/support/*.cpp)
  # GROUP <suffix> <regex>: test files whose stem matches go into ${name}_<suffix> instead.
  set(group_suffix "")
  set(group_regex "")
  if(ARG_GROUP)
    list(GET ARG_GROUP 0 group_suffix)
    list(GET ARG_GROUP 1 group_regex)
  endif()
  set(together "")
  set(grouped "")
  set(alone "")
  foreach(src ${test_srcs})
    get_filename_component(stem ${src} NAME_WE)
    file(STRINGS ${src} own_main REGEX "^int main\\(")
    if(stem MATCHES "_peer_test$" OR own_main)
      list(APPEND alone ${src})
    elseif(group_regex AND stem MATCHES "${group_regex}")
      list(APPEND grouped ${src})
    else()
      list(APPEND together ${src})
    endif()
  endforeach()

  # The module's test helpers (tests/support) compile once, into <module>_test_support, and
  # every test executable of the module links those objects: compiled in each, the api's were
  # seven compiles of the same files.
  set(support_lib "")
  if(support_srcs)
    set(support_lib ${name}_test_support)
    add_library(${support_lib} OBJECT ${support_srcs})
    target_include_directories(${support_lib} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests
                                                      ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${support_lib} PUBLIC qv::${name} ${ARG_DEPS} qv::test_support
                                                GTest::gtest GTest::gmock Threads::Threads)
    # As the executables compile (qv_test_precompile gives them -pthread).
    target_compile_options(${support_lib} PRIVATE -Wall -Wextra -Wno-missing-field-initializers
                                                  -pthread)
    if(QV_TEST_OPTIMIZE AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
      target_compile_options(${support_lib} PRIVATE ${QV_TEST_OPTIMIZE})
    endif()
  endif()

  # Every executable of the module's tests, made the same way.
  macro(qv_test_executable exe)
    add_executable(${exe} ${ARGN})
    target_include_directories(${exe} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests
                                              ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${exe} PRIVATE qv::${name} ${ARG_DEPS} ${support_lib} qv::test_support
                                         GTest::gtest GTest::gmock GTest::gtest_main
                                         Threads::Threads)
    target_compile_options(${exe} PRIVATE -Wall -Wextra -Wno-missing-field-initializers)
    qv_test_compile_flags(${exe})
  endmacro()
  macro(qv_test_pch exe)
    qv_test_precompile(${exe} ${ARG_PCH})
  endmacro()
  macro(qv_test_batching exe)
    qv_test_pch(${exe})
    if(ARG_UNITY)
      cmake_language(EVAL CODE "cmake_language(DEFER CALL qv_unity ${exe} ${ARG_UNITY} APART)")
    endif()
  endmacro()

  # The module's plain tests share one executable (one link instead of one per file); ctest
  # still runs each test in a process of its own. A group's executable comes first: it is the
  # smaller one, so the header the others share from it is ready sooner.
  foreach(part "${group_suffix};${grouped}" "tests;${together}")
    list(POP_FRONT part suffix)
    if(NOT part)
      continue()
    endif()
    set(exe ${name}_${suffix})
    qv_test_executable(${exe} ${part})
    qv_test_batching(${exe})
    gtest_discover_tests(${exe}
      PROPERTIES LABELS "${name}" ENVIRONMENT "${ARG_ENVIRONMENT}"
      DISCOVERY_TIMEOUT 60)
    # A group's tests also carry the group's own label (<module>_<suffix>).
    if(NOT suffix STREQUAL "tests")
      qv_label_discovered(${exe} ${name} ${exe})
    endif()
  endforeach()

  # Tests that drive a real peer program (gst-launch-1.0, ffprobe, chromium...) live in
  # *_peer_test.cpp and run as one ctest entry carrying the peer label as well
  # (gtest_discover_tests cannot give a test two labels); a file with its own main() (a
  # QApplication) keeps an executable of its own.
  # PEERS <suffix> <batch>: the peer files compile into one executable, ${name}_<suffix>, in
  # batches of <batch>: each alone was a compile of its own of the same large headers and their
  # templates, and a link. Each file stays one ctest entry of its own name, its process running
  # only that file's suites (by gtest filter), so the ctest properties given by that name hold.
  if(ARG_PEERS)
    list(GET ARG_PEERS 0 peers_suffix)
    list(GET ARG_PEERS 1 peers_batch)
    set(peers_exe ${name}_${peers_suffix})
    set(peers "")
    set(single "")
    foreach(src ${alone})
      get_filename_component(stem ${src} NAME_WE)
      file(STRINGS ${src} own_main REGEX "^int main\\(")
      if(stem MATCHES "_peer_test$" AND NOT own_main)
        list(APPEND peers ${src})
      else()
        list(APPEND single ${src})
      endif()
    endforeach()
    set(alone ${single})
    if(peers)
      qv_test_executable(${peers_exe} ${peers})
      qv_test_pch(${peers_exe})
      cmake_language(EVAL CODE
                     "cmake_language(DEFER CALL qv_unity ${peers_exe} ${peers_batch} APART)")
      set(seen "")
      foreach(src ${peers})
        get_filename_component(stem ${src} NAME_WE)
        file(STRINGS ${src} heads
             REGEX "^ *(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\\( *[A-Za-z_][A-Za-z0-9_]* *,")
        set(suites "")
        foreach(head IN LISTS heads)
          string(REGEX REPLACE "^ *[A-Z_]+\\( *([A-Za-z0-9_]+).*" "\\1" suite "${head}")
          if(NOT suite IN_LIST suites)
            list(APPEND suites ${suite})
          endif()
        endforeach()
        if(NOT suites)
          message(FATAL_ERROR "${src}: no test suite found for its filter")
        endif()
        # A suite of two files would run in both entries.
        set(filter "")
        foreach(suite IN LISTS suites)
          if(suite IN_LIST seen)
            message(FATAL_ERROR "${src}: suite ${suite} is also another peer file's")
          endif()
          list(APPEND seen ${suite})
          # Parameterised suites run as <prefix>/<suite>.<test>/<param>.
          list(APPEND filter "${suite}.*" "*/${suite}.*")
        endforeach()
        list(JOIN filter ":" filter)
        set(test ${name}_${stem})
        add_test(NAME ${test} COMMAND ${peers_exe} --gtest_filter=${filter})
        set_tests_properties(${test} PROPERTIES LABELS "${name};${ARG_LABELS};peer" COST 20)
      endforeach()
    endif()
  endif()

  foreach(src ${alone})
    get_filename_component(stem ${src} NAME_WE)
    set(exe ${name}_${stem})
    qv_test_executable(${exe} ${src})
    qv_test_pch(${exe})
    if(stem MATCHES "_peer_test$")
      add_test(NAME ${exe} COMMAND ${exe})
      # Peers take seconds where unit tests take milliseconds: started first, they don't
      # stretch the end of a suite that has no timings yet.
      set_tests_properties(${exe} PROPERTIES LABELS "${name};${ARG_LABELS};peer" COST 20)
    else()
      gtest_discover_tests(${exe}
        PROPERTIES LABELS "${name}" ENVIRONMENT "${ARG_ENVIRONMENT}"
        DISCOVERY_TIMEOUT 60)
    endif()
  endforeach()
endfunction()

#   qv_unity(<target> <batch> [APART])
#
# Compiles a target's C++ sources in batches of <batch> files, each batch one file that includes
# them. CMake's own unity build names the sources by absolute path, so each clone compiles the
# batches anew; here they are named relative to the batch file, so that a clone with its build
# folder in the same place gets ccache hits. Sources marked SKIP_UNITY_BUILD_INCLUSION, and those
# with compile options or include folders of their own, are compiled alone, and so are generated
# ones (the target must still name them, or they are never made). Files with compile definitions
# of their own share a batch only with files of the very same ones, which the batch takes.
function(qv_unity target batch)
  get_target_property(srcs ${target} SOURCES)
  get_target_property(src_dir ${target} SOURCE_DIR)
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_unity)
  file(MAKE_DIRECTORY ${out_dir})
  set(alone "")
  set(batched "")
  foreach(src ${srcs})
    if(NOT src MATCHES "\\.cpp$")
      list(APPEND alone ${src})
      continue()
    endif()
    get_filename_component(path ${src} ABSOLUTE BASE_DIR ${src_dir})
    get_source_file_property(skip ${src} SKIP_UNITY_BUILD_INCLUSION)
    get_source_file_property(defs ${src} COMPILE_DEFINITIONS)
    get_source_file_property(opts ${src} COMPILE_OPTIONS)
    get_source_file_property(incs ${src} INCLUDE_DIRECTORIES)
    get_source_file_property(made ${src} GENERATED)
    if(skip OR opts OR incs OR made)
      list(APPEND alone ${src})
    else()
      list(APPEND batched ${path})
      if(NOT defs)
        set(defs "")
      endif()
      string(MD5 key "${path}")
      set(defs_of_${key} "${defs}")
    endif()
  endforeach()
  # APART: files that define the same name at file level (a logger(), a fixture, a constant
  # kW) go into different batches; each file joins the first batch with room and none of its
  # names. A namespace opened again, or an alias (namespace a = b, using T = U, using a::T)
  # given again word for word, is no clash: files share such a name with each other, but not
  # with a file that defines it otherwise. Nor are two functions of external linkage (outside an
  # anonymous namespace, not static): overloads of one name (each panel's update()) already live
  # side by side in the program, where a file-local one of that name would not.
  set(apart OFF)
  if("APART" IN_LIST ARGN)
    set(apart ON)
  endif()
  set(nbatches 0)
  foreach(path ${batched})
    string(MD5 key "${path}")
    set(defs "${defs_of_${key}}")
    set(names "")
    set(public "")
    set(shared "")
    if(apart)
      file(STRINGS ${path} lines
           REGEX "^[A-Za-z_][^(={;]*[ *&][A-Za-z_][A-Za-z0-9_]* *[(={;[]|^(struct|class|union|enum|using) |^namespace *{|^} *// *namespace *$")
      set(anon OFF)
      foreach(line IN LISTS lines)
        if(line MATCHES "^namespace *{ *}")
          continue()
        elseif(line MATCHES "^namespace *{")
          set(anon ON)
          continue()
        elseif(line MATCHES "^} *// *namespace *$")
          set(anon OFF)
          continue()
        endif()
        if(line MATCHES "^(TEST|TEST_F|TEST_P|TYPED_TEST|template|return|using namespace)")
          continue()
        endif()
        # A class with a base (struct Served : Base<decltype(f)>) is named by its head.
        if(line MATCHES "^(struct|class|union|enum|enum class|enum struct) +([A-Za-z_][A-Za-z0-9_]*)( +final)? *(:[^:]|{)")
          list(APPEND names ${CMAKE_MATCH_2})
        elseif(line MATCHES "^namespace +([A-Za-z_][A-Za-z0-9_]*) *{")
          list(APPEND shared "${CMAKE_MATCH_1}:namespace")
        elseif(line MATCHES "^(namespace|using) +([A-Za-z_][A-Za-z0-9_]*) *=")
          set(name ${CMAKE_MATCH_2})
          string(REPLACE " " "" text "${line}")
          string(MD5 text "${text}")
          list(APPEND shared "${name}:${text}")
        elseif(line MATCHES "^using +[A-Za-z_:][A-Za-z0-9_:]*::([A-Za-z_][A-Za-z0-9_]*) *;")
          set(name ${CMAKE_MATCH_1})
          string(REPLACE " " "" text "${line}")
          string(MD5 text "${text}")
          list(APPEND shared "${name}:${text}")
        elseif(line MATCHES "[ *&]([A-Za-z_][A-Za-z0-9_]*) *([(={;[])")
          set(name ${CMAKE_MATCH_1})
          set(after "${CMAKE_MATCH_2}")
          if(name MATCHES "^(decltype|sizeof|alignof|noexcept)$")
          elseif(NOT anon AND after STREQUAL "(" AND
                 NOT line MATCHES "^(static|inline|const|constexpr|consteval|constinit) ")
            list(APPEND public ${name})
          else()
            list(APPEND names ${name})
          endif()
        endif()
      endforeach()
    endif()
    set(chosen "")
    if(nbatches GREATER 0)
      math(EXPR last "${nbatches} - 1")
      foreach(b RANGE ${last})
        list(LENGTH batch_${b} n)
        if(n GREATER_EQUAL batch OR NOT defs_${b} STREQUAL defs)
          continue()
        endif()
        set(clash OFF)
        foreach(name IN LISTS names)
          if(name IN_LIST names_${b} OR name IN_LIST public_${b})
            set(clash ON)
            break()
          endif()
        endforeach()
        foreach(name IN LISTS public)
          if(name IN_LIST names_${b})
            set(clash ON)
            break()
          endif()
        endforeach()
        foreach(entry IN LISTS shared)
          string(REGEX MATCH "^[^:]*" name "${entry}")
          if(name IN_LIST names_${b} AND NOT entry IN_LIST shared_${b})
            set(clash ON)
            break()
          endif()
        endforeach()
        if(NOT clash)
          set(chosen ${b})
          break()
        endif()
      endforeach()
    endif()
    if(chosen STREQUAL "")
      set(chosen ${nbatches})
      set(batch_${chosen} "")
      set(names_${chosen} "")
      set(public_${chosen} "")
      set(shared_${chosen} "")
      set(defs_${chosen} "${defs}")
      math(EXPR nbatches "${nbatches} + 1")
    endif()
    list(APPEND batch_${chosen} ${path})
    list(APPEND names_${chosen} ${names})
    list(APPEND public_${chosen} ${public})
    list(APPEND shared_${chosen} ${shared})
    foreach(entry IN LISTS shared)
      string(REGEX MATCH "^[^:]*" name "${entry}")
      list(APPEND names_${chosen} ${name})
    endforeach()
  endforeach()
  set(units "")
  set(nunits 0)
  if(nbatches GREATER 0)
    math(EXPR last "${nbatches} - 1")
    foreach(index RANGE ${last})
      # A file with definitions of its own that shares them with no other stays as it was.
      list(LENGTH batch_${index} n)
      if(n EQUAL 1 AND NOT defs_${index} STREQUAL "")
        list(APPEND alone ${batch_${index}})
        continue()
      endif()
      set(text "")
      foreach(path IN LISTS batch_${index})
        file(RELATIVE_PATH rel ${out_dir} ${path})
        string(APPEND text "#include \"${rel}\"\n")
      endforeach()
      set(unit ${out_dir}/unity_${nunits}.cpp)
      math(EXPR nunits "${nunits} + 1")
      # Written only when it changes, so that a new configure rebuilds nothing.
      file(WRITE ${unit}.new "${text}")
      file(COPY_FILE ${unit}.new ${unit} ONLY_IF_DIFFERENT)
      file(REMOVE ${unit}.new)
      list(APPEND units ${unit})
      if(NOT defs_${index} STREQUAL "")
        set_property(SOURCE ${unit} PROPERTY COMPILE_DEFINITIONS "${defs_${index}}")
      endif()
    endforeach()
  endif()
  # A batch includes each file as GCC would a header, and GCC warns of a header's type with a
  # member of an anonymous-namespace type; in a file of its own that is no fault.
  set_source_files_properties(${units} PROPERTIES COMPILE_OPTIONS -Wno-subobject-linkage)
  set_property(TARGET ${target} PROPERTY SOURCES ${alone} ${units})
endfunction()
