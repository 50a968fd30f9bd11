#pragma once
// Which provider endpoint a turn may talk to and with which bearer credential: an explicit
// key for any endpoint, or the login token of the outside tool's settings file for the
// default endpoint only.
#include <string>

#include "Options.h"

namespace parley {

// Trims trailing "/" from base_url, enforces HTTPS (plain HTTP only to 127.0.0.1 with a port)
// and the key rule, and names the settings file when no key is given and none is set.
void ResolveProviderEndpoint(Options& options);

// The credential: the api_key option, or the access token of the settings file (which also
// fills an empty model). Read anew at every call.
std::string LoadProviderSettings(Options& options);

// USERPROFILE when set and not empty, else HOME, else the password database; empty when none.
std::string HomeDirectory();

}  // namespace parley
