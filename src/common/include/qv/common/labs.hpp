// The process-wide Labs switches for experimental features. The shell sets them from the
// workstation settings at start-up and the settings view may change them at any time; a feature
// reads them each time it is asked for. Any thread, no lock.
#pragma once

#include <expected>
#include <string>

namespace qv::common::labs {

void set_st2110(bool on);
bool st2110_on();
// Called before anything ST 2110 is built; fails with the text telling where to switch it on.
std::expected<void, std::string> require_st2110();

void set_virtual_sets(bool on);
bool virtual_sets_on();
std::expected<void, std::string> require_virtual_sets();

}  // namespace qv::common::labs
