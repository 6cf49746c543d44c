# kelvane_add_doctor(<target> PROVIDER_DOMAIN .. PROVIDER_API_URL .. IP_ECHO_URLS ..)
# Builds kelvane-doctor with the provider and echo service settings compiled in, the way
# kelvane_add_installer does for the installer; the tests build a variant that points at
# loopback servers.
function(kelvane_add_doctor target)
  cmake_parse_arguments(ARG "" "PROVIDER_DOMAIN;PROVIDER_API_URL" "IP_ECHO_URLS" ${ARGN})
  list(LENGTH ARG_IP_ECHO_URLS echo_count)
  if(NOT echo_count EQUAL 3)
    message(FATAL_ERROR "IP_ECHO_URLS must list exactly three HTTPS URLs (got ${echo_count})")
  endif()
  list(GET ARG_IP_ECHO_URLS 0 KELVANE_IP_ECHO_URL_1)
  list(GET ARG_IP_ECHO_URLS 1 KELVANE_IP_ECHO_URL_2)
  list(GET ARG_IP_ECHO_URLS 2 KELVANE_IP_ECHO_URL_3)
  # The doctor shares the installer's settings source; flavour and help URL do not concern it.
  set(KELVANE_BUILD_FLAVOR "prod")
  set(KELVANE_PROVIDER_DOMAIN "${ARG_PROVIDER_DOMAIN}")
  set(KELVANE_PROVIDER_API_URL "${ARG_PROVIDER_API_URL}")
  set(KELVANE_HELP_URL "")
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/generated/${target})
  configure_file(${PROJECT_SOURCE_DIR}/installer/build_settings.cpp.in ${dir}/build_settings.cpp @ONLY)
  add_executable(${target} ${PROJECT_SOURCE_DIR}/doctor/main.cpp ${dir}/build_settings.cpp)
  target_compile_definitions(${target} PRIVATE KELVANE_VERSION="${PROJECT_VERSION}")
  target_link_libraries(${target} PRIVATE kelvane)
endfunction()
