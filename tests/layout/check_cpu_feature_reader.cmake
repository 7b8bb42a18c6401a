# Checks that the shared library reads the CPU's features the configured
# way: through glibc, it imports glibc's reading of the loader's data
# (__x86_get_cpuid_feature_leaf); through CPUID, it imports nothing of it.
#
#   cmake -DLIBRARY=<shared library> -DNM=<nm> -DREADER=glibc|cpuid -P check_cpu_feature_reader.cmake
execute_process(COMMAND "${NM}" -D --undefined-only "${LIBRARY}"
    OUTPUT_VARIABLE imports RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${NM} -D ${LIBRARY} failed (${result})")
endif()
string(FIND "${imports}" "__x86_get_cpuid_feature_leaf" at)
if(READER STREQUAL "glibc" AND at EQUAL -1)
    message(FATAL_ERROR "${LIBRARY} is configured to read the CPU features through glibc but does not import its reading")
elseif(READER STREQUAL "cpuid" AND NOT at EQUAL -1)
    message(FATAL_ERROR "${LIBRARY} is configured to run CPUID but imports glibc's reading of the CPU features")
endif()
message(STATUS "${LIBRARY} reads the CPU features through ${READER}")
