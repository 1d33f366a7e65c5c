# ovpcd_fuzz_run(TARGET NAME): a short bounded run of a libFuzzer target from
# its committed seeds (tests/fuzz/corpus/NAME) and the inputs that once broke
# it (tests/fuzz/regressions/NAME, each run first), with new inputs kept in
# the build tree. scripts/fuzz.sh makes the long runs.
set(OVPCD_FUZZ_HOME ${CMAKE_CURRENT_LIST_DIR})

# ovpcd_fuzz_target(TARGET): links TARGET with libFuzzer and instruments its
# own sources for coverage, except the pixel loops in coverage-ignore.txt
# (which undefined-ignore.txt also leaves to AddressSanitizer alone).
function(ovpcd_fuzz_target target)
  target_compile_options(${target} PRIVATE -fsanitize=fuzzer
                         -fsanitize-coverage-ignorelist=${OVPCD_FUZZ_HOME}/coverage-ignore.txt
                         -fsanitize-ignorelist=${OVPCD_FUZZ_HOME}/undefined-ignore.txt)
  target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  # The lists change what the compiler makes: the objects depend on them.
  get_target_property(sources ${target} SOURCES)
  # and the reader's sources that its source sets hand it.
  foreach(set pcdlib_source_set pcdlib_hires_source_set)
    get_target_property(handed ${set} INTERFACE_SOURCES)
    list(APPEND sources ${handed})
  endforeach()
  set_source_files_properties(${sources} PROPERTIES OBJECT_DEPENDS
    "${OVPCD_FUZZ_HOME}/coverage-ignore.txt;${OVPCD_FUZZ_HOME}/undefined-ignore.txt")
endfunction()

function(ovpcd_fuzz_run target name)
  set(work ${CMAKE_BINARY_DIR}/fuzz-work/${name})
  set(dirs ${work} ${OVPCD_FUZZ_HOME}/corpus/${name})
  if(EXISTS ${OVPCD_FUZZ_HOME}/regressions/${name})
    list(APPEND dirs ${OVPCD_FUZZ_HOME}/regressions/${name})
  endif()
  add_test(NAME fuzz_${name}_clean COMMAND ${CMAKE_COMMAND} -E rm -rf ${work})
  add_test(NAME fuzz_${name}_work COMMAND ${CMAKE_COMMAND} -E make_directory ${work})
  set_tests_properties(fuzz_${name}_clean PROPERTIES FIXTURES_SETUP fuzz_${name}_clean)
  set_tests_properties(fuzz_${name}_work PROPERTIES FIXTURES_SETUP fuzz_${name}_work
                       FIXTURES_REQUIRED fuzz_${name}_clean)
  # A few seconds each; a slow input (a file grown with zeros) is kept small
  # here so that one input cannot stretch the run.
  add_test(NAME fuzz_${name}
           COMMAND ${target} -max_total_time=4 -timeout=20 -rss_limit_mb=2048 -max_len=512
                   -print_final_stats=1 -artifact_prefix=${work}/ ${dirs})
  set_tests_properties(fuzz_${name} PROPERTIES
                       ENVIRONMENT "OVPCD_FUZZ_MAX_GROWTH=1048576"
                       FIXTURES_REQUIRED fuzz_${name}_work LABELS fuzz TIMEOUT 300)
endfunction()
