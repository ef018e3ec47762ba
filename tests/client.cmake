# The client library and the server simulator: the frame codec alone, the real
# client against the real simulator core on a free loopback port, the client
# against misbehaving raw servers, and the zelvane-sim command itself.
zelvane_add_test(WirelaceFrameTest SOURCES WirelaceFrameTest.cpp LIBS wirelace)
zelvane_add_test(WirelaceClientTest SOURCES WirelaceClientTest.cpp
  LIBS wirelace zelvane_client zelvane_simcore zelvane_testsupport)
zelvane_add_test(WirelaceRobustnessTest SOURCES WirelaceRobustnessTest.cpp
  LIBS wirelace zelvane_client zelvane_testsupport)
zelvane_add_test(SimulatorTest SOURCES SimulatorTest.cpp
  LIBS zelvane_simcore wirelace zelvane_client zelvane_testsupport)
target_compile_definitions(SimulatorTest PRIVATE ZELVANE_SIM_PATH="$<TARGET_FILE:zelvane-sim>")
add_dependencies(SimulatorTest zelvane-sim)
