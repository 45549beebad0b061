#pragma once
// Finding registries by DNS-SD when none is configured: the "_nmos-register._tcp" services that
// Avahi's browser reports, best priority first.

#include <string>
#include <string_view>
#include <vector>

namespace qv::nmos {

// The registry addresses ("http://host:port") in a parsable, resolved listing of avahi-browse:
// plain-HTTP registries offering v1.3 (when they say which versions), without authorisation,
// ordered by their "pri" (lowest first; none counts last), IPv4 before IPv6 at equal priority,
// each address once.
std::vector<std::string> registries_in_listing(std::string_view listing);

// Runs avahi-browse once (a few seconds at most); nothing when it is not installed or Avahi does
// not run. Blocks the calling thread.
std::vector<std::string> browse_registries();

}  // namespace qv::nmos
