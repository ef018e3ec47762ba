# Tests of the window (Qt Test on real widgets, offscreen).
if(NOT TARGET zelvane_ui)
  return()
endif()
find_package(Qt6 REQUIRED COMPONENTS Widgets Test)

add_library(zelvane_uitestsupport STATIC ui/WindowFixture.cpp)
target_link_libraries(zelvane_uitestsupport PUBLIC zelvane_ui zelvane_testsupport Qt6::Test)

# zelvane_add_qt_test(NAME SOURCES... LIBS ...): one Qt Test program registered
# with CTest, run on the offscreen platform.
function(zelvane_add_qt_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  target_link_libraries(${name} PRIVATE zelvane_uitestsupport ${ARG_LIBS})
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 300
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()

zelvane_add_qt_test(MainWindowTest SOURCES ui/MainWindowTest.cpp)
zelvane_add_qt_test(ScreenshotTest SOURCES ui/ScreenshotTest.cpp LIBS zelvane_simcore)
target_compile_definitions(ScreenshotTest PRIVATE
  ZELVANE_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
zelvane_add_qt_test(EventPanelTest SOURCES ui/EventPanelTest.cpp)
zelvane_add_qt_test(MessageListModelTest SOURCES ui/MessageListModelTest.cpp)
zelvane_add_qt_test(ResponseEditorTest SOURCES ui/ResponseEditorTest.cpp)
zelvane_add_qt_test(ConnectionTest SOURCES ui/ConnectionTest.cpp LIBS zelvane_simcore)
zelvane_add_qt_test(FirstSessionTest SOURCES ui/FirstSessionTest.cpp)
target_compile_definitions(FirstSessionTest PRIVATE ZELVANE_SIM_PATH="$<TARGET_FILE:zelvane-sim>")
add_dependencies(FirstSessionTest zelvane-sim)
zelvane_add_qt_test(ConnectionLossTest SOURCES ui/ConnectionLossTest.cpp)
target_compile_definitions(ConnectionLossTest PRIVATE ZELVANE_SIM_PATH="$<TARGET_FILE:zelvane-sim>")
add_dependencies(ConnectionLossTest zelvane-sim)
