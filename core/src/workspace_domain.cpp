/*
 * Returns the build's workspace domain, or empty when the build set none.
 */
#include "workspace_domain.h"

#ifndef VORNIK_WORKSPACE_DOMAIN
#define VORNIK_WORKSPACE_DOMAIN ""
#endif

namespace vornik {

std::string_view built_in_workspace_domain() { return VORNIK_WORKSPACE_DOMAIN; }

}  // namespace vornik
