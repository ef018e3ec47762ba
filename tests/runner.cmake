# zelvane-run against zelvane-sim, both as separate processes (Qt's QProcess
# drives them when Qt is there).
if(NOT TARGET zelvane-run)
  return()
endif()
find_package(Qt6 COMPONENTS Core Test)
if(NOT Qt6Test_FOUND)
  return()
endif()
find_package(nlohmann_json 3 REQUIRED)

add_executable(RunnerTest RunnerTest.cpp)
set_target_properties(RunnerTest PROPERTIES AUTOMOC ON)
target_link_libraries(RunnerTest PRIVATE Qt6::Core Qt6::Test nlohmann_json::nlohmann_json)
target_compile_definitions(RunnerTest PRIVATE
  ZELVANE_SIM_PATH="$<TARGET_FILE:zelvane-sim>" ZELVANE_RUN_PATH="$<TARGET_FILE:zelvane-run>")
add_dependencies(RunnerTest zelvane-sim zelvane-run)
add_test(NAME RunnerTest COMMAND RunnerTest)
set_tests_properties(RunnerTest PROPERTIES TIMEOUT 300)
