zelvane_add_benchmark(bench_matcher SOURCES MatcherBench.cpp LIBS zelvane_core)
zelvane_add_benchmark(bench_worker SOURCES WorkerBench.cpp LIBS zelvane_core)
zelvane_add_benchmark(bench_end_to_end SOURCES EndToEndBench.cpp
  LIBS zelvane_core zelvane_simcore zelvane_record)
zelvane_add_benchmark(bench_log SOURCES LogBench.cpp LIBS zelvane_logging)
