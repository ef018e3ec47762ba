# The window in the loop: end-to-end latency while the main window monitors.
if(TARGET zelvane_ui)
  zelvane_add_benchmark(bench_window_end_to_end SOURCES WindowEndToEndBench.cpp
    LIBS zelvane_ui zelvane_simcore)
  # The road of an event as an operator runs it: separate server processes, idle gaps.
  zelvane_add_benchmark(bench_road SOURCES RoadBench.cpp RoadProcesses.cpp
    LIBS zelvane_ui zelvane_simcore)
endif()
