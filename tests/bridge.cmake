# The bridge: its line rules alone, then the zelvane-bridge program in front of a
# pseudo-terminal and of child programs, driven through the real client.
if(NOT TARGET zelvane-bridge)
  return()
endif()
zelvane_add_test(BridgeTest SOURCES BridgeTest.cpp
  LIBS zelvane_bridgecore zelvane_core zelvane_client wirelace zelvane_testsupport)
target_compile_definitions(BridgeTest PRIVATE
  ZELVANE_BRIDGE_PATH="$<TARGET_FILE:zelvane-bridge>"
  ZELVANE_EXAMPLES_DIR="${PROJECT_SOURCE_DIR}/examples")
add_dependencies(BridgeTest zelvane-bridge)
