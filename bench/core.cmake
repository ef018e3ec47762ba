zelvane_add_benchmark(bench_matcher SOURCES MatcherBench.cpp LIBS zelvane_core)
zelvane_add_benchmark(bench_worker SOURCES WorkerBench.cpp LIBS zelvane_core)
