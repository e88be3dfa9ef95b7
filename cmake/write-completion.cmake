# Writes the completion script for SHELL_NAME to OUTPUT, as the program
# PROGRAM prints it with `completion SHELL_NAME`.
#   cmake -DPROGRAM=... -DSHELL_NAME=bash -DOUTPUT=... -P write-completion.cmake
get_filename_component(dir ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${dir})
execute_process(COMMAND ${PROGRAM} completion ${SHELL_NAME}
                OUTPUT_FILE ${OUTPUT}.part RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUTPUT}.part)
  message(FATAL_ERROR "${PROGRAM} completion ${SHELL_NAME} failed: ${status}")
endif()
file(RENAME ${OUTPUT}.part ${OUTPUT})
