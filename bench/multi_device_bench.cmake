# multi_device_bench: vintrax on 1, 2, 4 and 8 simulated devices at once
# against each device's own time alone; see the head of multi_device_bench.cpp.
add_executable(multi_device_bench ${CMAKE_CURRENT_LIST_DIR}/multi_device_bench.cpp)
target_link_libraries(multi_device_bench PRIVATE devsim_process)
target_compile_definitions(multi_device_bench PRIVATE
  VINTRAX_PROGRAM="$<TARGET_FILE:vintrax>"
  DEVSIM_PROGRAM="$<TARGET_FILE:vintrax-devsim>"
  FIRMWARE_FILE="${PROJECT_SOURCE_DIR}/examples/demo-m16c62p.mot")
add_dependencies(multi_device_bench vintrax vintrax-devsim)
