# The built-in workspace domain: a bare workspace name typed in the sign-in form becomes the server
# "https://v-<name>.<domain>". Empty (or without an inner ".") builds a program without one, which
# then takes only full server addresses.
set(VORNIK_WORKSPACE_DOMAIN "vornik.id" CACHE STRING
  "The built-in workspace domain; empty for a build without one")
set_property(SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/src/workspace_domain.cpp APPEND PROPERTY
  COMPILE_DEFINITIONS "VORNIK_WORKSPACE_DOMAIN=\"${VORNIK_WORKSPACE_DOMAIN}\"")
