/*
 * Keeps two independent on/off switches for the whole program, both off at start, which threads
 * may set and read without a lock. The require functions turn a switch that is off into an error
 * text telling the user where to find it.
 */
#include "qv/common/labs.hpp"

#include <atomic>

namespace qv::common::labs {
namespace {

// A feature racing with a change may see either value; relaxed ordering is enough.
std::atomic<bool> g_st2110{false};
std::atomic<bool> g_virtual_sets{false};

}  // namespace

void set_st2110(bool on) { g_st2110.store(on, std::memory_order_relaxed); }
bool st2110_on() { return g_st2110.load(std::memory_order_relaxed); }

// Reflects the switch at the moment of the call; turning it off later does not reach a caller that
// has already passed.
std::expected<void, std::string> require_st2110() {
  if (st2110_on()) return {};
  return std::unexpected(std::string{
      "SMPTE ST 2110 is a Varek Labs feature: switch it on in Switcher Settings → Varek Labs"});
}

void set_virtual_sets(bool on) { g_virtual_sets.store(on, std::memory_order_relaxed); }
bool virtual_sets_on() { return g_virtual_sets.load(std::memory_order_relaxed); }

std::expected<void, std::string> require_virtual_sets() {
  if (virtual_sets_on()) return {};
  return std::unexpected(std::string{
      "Virtual sets are a Varek Labs feature: switch them on in Switcher Settings → Varek Labs"});
}

}  // namespace qv::common::labs
