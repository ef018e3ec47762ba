# The bridge in the loop: a device on a pseudo-terminal, zelvane-bridge, the client
# and a table of one event; compared with the in-process simulator.
if(TARGET zelvane-bridge)
  zelvane_add_benchmark(bench_bridge SOURCES BridgeLatencyBench.cpp
    LIBS zelvane_core zelvane_simcore zelvane_logging)
  target_compile_definitions(bench_bridge PRIVATE ZELVANE_BRIDGE_PATH="$<TARGET_FILE:zelvane-bridge>")
  add_dependencies(bench_bridge zelvane-bridge)
endif()
