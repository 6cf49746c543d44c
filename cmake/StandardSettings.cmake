# Warnings and sanitizers, as INTERFACE targets that every target of ours links.
option(KELVANE_WERROR "Treat warnings as errors" OFF)
option(KELVANE_FUZZ "Build the libFuzzer targets in fuzz/ (clang)" OFF)
option(KELVANE_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

add_library(kelvane_settings INTERFACE)
target_compile_options(kelvane_settings INTERFACE -Wall -Wextra -Wpedantic -Wshadow)
if(KELVANE_WERROR)
  target_compile_options(kelvane_settings INTERFACE -Werror)
endif()
if(KELVANE_SANITIZE)
  target_compile_options(kelvane_settings INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(kelvane_settings INTERFACE -fsanitize=address,undefined)
endif()
if(KELVANE_FUZZ)
  # The library is instrumented for coverage; the fuzz executables link the fuzzer's main.
  target_compile_options(kelvane_settings INTERFACE
    -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(kelvane_settings INTERFACE -fsanitize=address,undefined)
endif()
