// Loads the OMT and VMX libraries the way the switcher does and prints what it got, one line
// per request, so the loader tests can run every case in a fresh process (one load each).
//   omt_probe omt            available, then discover, receiver and sender results
//   omt_probe nul            a receiver for an address holding a NUL
//   omt_probe vmx            VMX available and a codec's result

#include <cstdio>
#include <string>
#include <string_view>

#include "qv/omt/omt.hpp"
#include "qv/omt/vmx.hpp"

namespace {

template <class R>
std::string outcome(const R& r) {
  return r ? std::string("ok") : "error=" + r.error();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view what = argc > 1 ? argv[1] : "omt";
  if (what == "omt") {
    std::printf("available=%d\n", qv::omt::available() ? 1 : 0);
    std::printf("discover %s\n", outcome(qv::omt::discover()).c_str());
    std::printf("receiver %s\n", outcome(qv::omt::Receiver::create("HOST (X)", 6)).c_str());
    std::printf("sender %s\n", outcome(qv::omt::Sender::create("X", 0)).c_str());
  } else if (what == "nul") {
    using namespace std::string_view_literals;
    std::printf("available=%d\n", qv::omt::available() ? 1 : 0);
    std::printf("receiver %s\n", outcome(qv::omt::Receiver::create("HOST\0(X)"sv, 6)).c_str());
  } else if (what == "vmx") {
    std::printf("vmx available=%d\n", qv::omt::vmx::available() ? 1 : 0);
    auto codec = qv::omt::vmx::Codec::create(64, 32, qv::records::ReplayQuality::High);
    std::printf("codec %s\n", outcome(codec).c_str());
  }
  std::fflush(stdout);
  return 0;
}
