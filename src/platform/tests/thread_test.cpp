/*
 * Names a fresh thread for each case and reads the name back, showing that names are cut to 15
 * bytes without splitting a UTF-8 character.
 */
#include "qv/platform/thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <thread>

namespace {

std::string named(std::string_view name) {
  std::string seen;
  std::thread([&] {
    qv::platform::name_this_thread(name);
    char buf[64] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    seen = buf;
  }).join();
  return seen;
}

TEST(NameThisThread, KeepsShortNamesAndCutsLongOnesAtACharacter) {
  struct Case {
    std::string_view name, want;
  };
  // "out-v:Caméra 1" has 14 characters but fills 15 bytes, so the rest of "1234" is dropped.
  const Case cases[] = {
      {"qv-render", "qv-render"},
      {"qv-monitor-close", "qv-monitor-clos"},
      {"out-v:Programme recording", "out-v:Programme"},
      {"out-v:Caméra 1234", "out-v:Caméra 1"},  // é is two bytes
      {"out-v:Camér", "out-v:Camér"},
      {"out-v:Cam1234é", "out-v:Cam1234é"},   // ends exactly at byte 15
      {"out-v:Cam12345é", "out-v:Cam12345"},  // é would end past byte 15
  };
  for (const auto& c : cases) EXPECT_EQ(named(c.name), c.want) << c.name;
}

}  // namespace
