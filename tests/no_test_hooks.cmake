# cmake -DNM=<nm> -DLIBRARY=<shipped library> -P no_test_hooks.cmake
# Fails when the library's symbol table names a test hook or its state. An
# internal function that must be there shows that the table was read at all.
execute_process(COMMAND ${NM} -C ${LIBRARY} OUTPUT_VARIABLE symbols ERROR_VARIABLE errors RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}: ${errors}")
endif()
if(NOT symbols MATCHES "Talvenor::OnnxRuntime::detail::appendCudaProvider")
  message(FATAL_ERROR "${LIBRARY} has no symbol table to check (stripped?)")
endif()
set(hook_names "ForTesting|runOptionsObserver|currentAppend")
if(symbols MATCHES "${hook_names}")
  string(REGEX MATCHALL "[^\n]*(${hook_names})[^\n]*" hooks "${symbols}")
  list(JOIN hooks "\n" hooks)
  message(FATAL_ERROR "${LIBRARY} holds test hooks:\n${hooks}")
endif()
