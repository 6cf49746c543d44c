# kelvane_add_doctor(<target> PROVIDER_DOMAIN .. PROVIDER_API_URL .. IP_ECHO_URLS ..)
# Builds kelvane-doctor with the provider and echo service settings compiled in, the way
# kelvane_add_installer does for the installer; the tests build a variant that points at
# loopback servers.
function(kelvane_add_doctor target)
  cmake_parse_arguments(ARG "" "PROVIDER_DOMAIN;PROVIDER_API_URL" "IP_ECHO_URLS" ${ARGN})
  # The doctor shares the installer's settings source; flavour and help URL do not concern it.
  kelvane_settings_source(settings ${target}
    FLAVOR "prod" PROVIDER_DOMAIN "${ARG_PROVIDER_DOMAIN}"
    PROVIDER_API_URL "${ARG_PROVIDER_API_URL}" HELP_URL "" IP_ECHO_URLS "${ARG_IP_ECHO_URLS}")
  add_executable(${target} ${PROJECT_SOURCE_DIR}/doctor/main.cpp ${settings})
  target_compile_definitions(${target} PRIVATE KELVANE_VERSION="${PROJECT_VERSION}")
  target_link_libraries(${target} PRIVATE kelvane)
endfunction()
