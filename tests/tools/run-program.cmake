# Runs PROGRAM with ARGS (words separated by spaces) and checks its exit code and what it wrote.
#   EXPECT_EXIT     the exit code wanted
#   STDOUT_MATCHES  optional regular expression standard output must match
#   STDERR_MATCHES  optional regular expression standard error must match
#   ALONE_IN        optional folder: run a copy of PROGRAM from there, away from the
#                   link plugins of the build tree
#   SKIP_IF_FILES_IN  optional folder: when it holds files the case cannot be set up,
#                   and the script says so with the marker the test's
#                   SKIP_REGULAR_EXPRESSION looks for
if(DEFINED SKIP_IF_FILES_IN)
    file(GLOB found "${SKIP_IF_FILES_IN}/*")
    if(found)
        message("ZARVO_TEST_SKIPPED: ${SKIP_IF_FILES_IN} holds link plugins")
        return()
    endif()
endif()

set(program "${PROGRAM}")
if(DEFINED ALONE_IN)
    file(REMOVE_RECURSE "${ALONE_IN}")
    file(COPY "${PROGRAM}" DESTINATION "${ALONE_IN}/bin")
    get_filename_component(name "${PROGRAM}" NAME)
    set(program "${ALONE_IN}/bin/${name}")
endif()

separate_arguments(args UNIX_COMMAND "${ARGS}")
execute_process(COMMAND "${program}" ${args}
    RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 30)
message("exit ${code}\n--- stdout\n${out}--- stderr\n${err}")
if(NOT code STREQUAL "${EXPECT_EXIT}")
    message(FATAL_ERROR "exit code ${code}, wanted ${EXPECT_EXIT}")
endif()
if(DEFINED STDOUT_MATCHES AND NOT out MATCHES "${STDOUT_MATCHES}")
    message(FATAL_ERROR "standard output does not match '${STDOUT_MATCHES}'")
endif()
if(DEFINED STDERR_MATCHES AND NOT err MATCHES "${STDERR_MATCHES}")
    message(FATAL_ERROR "standard error does not match '${STDERR_MATCHES}'")
endif()
