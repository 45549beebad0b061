// qv-html-host: renders one web page or OGraf graphic off-screen for the switcher.

#include "qv/html/host.hpp"

int main() {
  if (const auto kept = qv::html::run_keeper()) return *kept;
  return qv::html::run_host();
}
