# Build-time settings of the installer. They are compiled into the binary and never read at run
# time. A packager overrides them with -D on the cmake command line.
set(BUILD_FLAVOR "prod" CACHE STRING "Build flavour; \"test\" (any case) installs the test images")
set(PROVIDER_DOMAIN "kelvane.net" CACHE STRING "DNS zone under which the provider creates names")
set(PROVIDER_API_URL "https://dns.kelvane.net/api" CACHE STRING
  "Default base URL of the DNS and certificate provider's API (no trailing slash)")
set(HELP_URL "https://docs.kelvane.net" CACHE STRING "Online help shown at the end of a run")
set(IP_ECHO_URLS "https://api.ipify.org;https://ipv4.icanhazip.com;https://v4.ident.me"
  CACHE STRING "Exactly three HTTPS URLs of public IPv4 echo services, separated by ';'")

# kelvane_settings_source(<out_var> <target> FLAVOR .. PROVIDER_DOMAIN .. PROVIDER_API_URL ..
#                         HELP_URL .. IP_ECHO_URLS ..)
# Checks the settings and generates the source that compiles them into <target>; sets <out_var>
# to its path. Both executables take their settings this way.
function(kelvane_settings_source out_var target)
  cmake_parse_arguments(ARG "" "FLAVOR;PROVIDER_DOMAIN;PROVIDER_API_URL;HELP_URL" "IP_ECHO_URLS" ${ARGN})
  list(LENGTH ARG_IP_ECHO_URLS echo_count)
  if(NOT echo_count EQUAL 3)
    message(FATAL_ERROR
      "IP_ECHO_URLS must list exactly three HTTPS URLs separated by ';' (got ${echo_count}: '${ARG_IP_ECHO_URLS}')")
  endif()
  foreach(url IN LISTS ARG_IP_ECHO_URLS)
    if(NOT url MATCHES "^https://")
      message(FATAL_ERROR "IP_ECHO_URLS: '${url}' is not an HTTPS URL")
    endif()
  endforeach()
  list(GET ARG_IP_ECHO_URLS 0 KELVANE_IP_ECHO_URL_1)
  list(GET ARG_IP_ECHO_URLS 1 KELVANE_IP_ECHO_URL_2)
  list(GET ARG_IP_ECHO_URLS 2 KELVANE_IP_ECHO_URL_3)
  set(KELVANE_BUILD_FLAVOR "${ARG_FLAVOR}")
  set(KELVANE_PROVIDER_DOMAIN "${ARG_PROVIDER_DOMAIN}")
  set(KELVANE_PROVIDER_API_URL "${ARG_PROVIDER_API_URL}")
  set(KELVANE_HELP_URL "${ARG_HELP_URL}")
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/generated/${target})
  configure_file(${PROJECT_SOURCE_DIR}/installer/build_settings.cpp.in ${dir}/build_settings.cpp @ONLY)
  set(${out_var} ${dir}/build_settings.cpp PARENT_SCOPE)
endfunction()

# kelvane_add_installer(<target> FLAVOR .. PROVIDER_DOMAIN .. PROVIDER_API_URL .. HELP_URL ..
#                       IP_ECHO_URLS ..)
# Builds the installer executable with the given settings compiled in. The tests build extra
# variants (test flavour, loopback echo services) from the same sources.
function(kelvane_add_installer target)
  kelvane_settings_source(settings ${target} ${ARGN})
  add_executable(${target} ${PROJECT_SOURCE_DIR}/installer/main.cpp ${settings})
  target_link_libraries(${target} PRIVATE kelvane)
endfunction()
