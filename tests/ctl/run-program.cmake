# Runs PROGRAM with ARGS (words separated by spaces) and checks its exit code and what it wrote.
#   EXPECT_EXIT     the exit code wanted
#   STDOUT_MATCHES  optional regular expression standard output must match
#   STDERR_MATCHES  optional regular expression standard error must match
separate_arguments(args UNIX_COMMAND "${ARGS}")
execute_process(COMMAND "${PROGRAM}" ${args}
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
