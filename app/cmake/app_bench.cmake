# Benchmarks of the executable's parts: one binary per app/bench/*_bench.cpp, named as its file
# (pipe_bench.cpp gives pipe_bench). Run by scripts/bench.sh, not by ctest.
find_package(benchmark REQUIRED)
file(GLOB VORNIK_APP_BENCHES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/bench/*_bench.cpp)
foreach(source ${VORNIK_APP_BENCHES})
  get_filename_component(name ${source} NAME_WE)
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE vornik_app benchmark::benchmark)
endforeach()
