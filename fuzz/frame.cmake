zelvane_add_fuzzer(fuzz_frame SOURCES FrameDecoderFuzz.cpp LIBS wirelace)
