zelvane_add_test(CoreTest
  SOURCES NumericTextTest.cpp EventProcessorTest.cpp EventMatchingTest.cpp ResponseExecutionTest.cpp
  LIBS zelvane_testsupport zelvane_core)
zelvane_add_test(ExecutionAgainstServerTest
  SOURCES ExecutionAgainstServerTest.cpp
  LIBS zelvane_testsupport zelvane_core zelvane_simcore)
