# The configuration-script subsystem: tokenizer, interpreter, reader, variables,
# configuration files and the operators' checking tool.
zelvane_add_test(ScriptTest
  SOURCES ParseCommandStringTest.cpp CommandProcessorTest.cpp FormatCmdLineTest.cpp
          ScriptVariableTest.cpp
  LIBS zelvane_testsupport zelvane_script)
zelvane_add_test(ConfigFileTest
  SOURCES ConfigFileProcessorTest.cpp
  LIBS zelvane_testsupport zelvane_script)
# Forks to kill saves and to save as an unprivileged user: a program of its own,
# which starts no threads.
zelvane_add_test(AtomicFileTest
  SOURCES AtomicFileTest.cpp
  LIBS zelvane_testsupport zelvane_script)
zelvane_add_test(ZelvaneCheckTest SOURCES ZelvaneCheckTest.cpp LIBS zelvane_testsupport)
target_compile_definitions(ZelvaneCheckTest PRIVATE
  ZELVANE_CHECK_PATH="$<TARGET_FILE:zelvane-check>")
add_dependencies(ZelvaneCheckTest zelvane-check)
