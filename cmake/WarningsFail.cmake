# Runs a code generator and fails when it warns, as the compilers do for our
# own code (-Werror): cmake -DCOMMAND=<tool;arg;...> -P WarningsFail.cmake
execute_process(COMMAND ${COMMAND} RESULT_VARIABLE result ERROR_VARIABLE errors)
if(errors)
  message("${errors}")
endif()
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${COMMAND} failed (${result})")
endif()
if(errors MATCHES "warning")
  message(FATAL_ERROR "warnings fail the build")
endif()
