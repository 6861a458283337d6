# Fuzz builds (SOLVANE_BUILD_FUZZ): libFuzzer with AddressSanitizer and
# UndefinedBehaviorSanitizer. The flags go on every target of the build, so
# each library a fuzz target links is instrumented as the target is; any
# report stops the run.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "SOLVANE_BUILD_FUZZ needs clang (libFuzzer)")
endif()
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
add_link_options(-fsanitize=address,undefined)
