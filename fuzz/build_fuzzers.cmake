# Configures fuzz/ as its own clang++ project in BUILD and builds every fuzz target
# (run by the CTest test fuzz_build: cmake -DSOURCE=... -DBUILD=... -DCXX=... -P build_fuzzers.cmake).
foreach(variable SOURCE BUILD CXX)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "build_fuzzers.cmake needs -D${variable}=...")
  endif()
endforeach()

execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BUILD} -DCMAKE_CXX_COMPILER=${CXX}
          -DCMAKE_BUILD_TYPE=
  RESULT_VARIABLE configured)
if(NOT configured EQUAL 0)
  message(FATAL_ERROR "Configuring the fuzz targets failed")
endif()

cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD} -j ${cores} RESULT_VARIABLE built)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "Building the fuzz targets failed")
endif()
