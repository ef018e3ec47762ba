# The configuration-script subsystem: tokenizer, interpreter, reader, variables,
# configuration files and the operators' checking tool.
zelvane_add_test(ScriptTest
  SOURCES ParseCommandStringTest.cpp CommandProcessorTest.cpp FormatCmdLineTest.cpp
          ScriptVariableTest.cpp
  LIBS zelvane_testsupport zelvane_script)
zelvane_add_test(ConfigFileTest
  SOURCES ConfigFileProcessorTest.cpp
  LIBS zelvane_testsupport zelvane_script)
