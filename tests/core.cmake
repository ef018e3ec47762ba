zelvane_add_test(CoreTest
  SOURCES NumericTextTest.cpp EventProcessorTest.cpp EventMatchingTest.cpp ResponseExecutionTest.cpp
  LIBS zelvane_testsupport zelvane_core)
