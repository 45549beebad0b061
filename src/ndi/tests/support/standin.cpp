#include "support/standin.hpp"

#include <dlfcn.h>
#include <gst/gst.h>

#include <cstdlib>
#include <stdexcept>

#include "qv/ndi/runtime.hpp"

namespace qv::ndi::test::standin {

namespace {
void* symbol(const char* name) {
  // RTLD_NOLOAD only finds a library that is already resident, so the hooks act on the copy the
  // binding uses, not on a second one.
  void* h = ::dlopen(QV_NDI_STANDIN_DIR "/libndi.so.6", RTLD_NOW | RTLD_NOLOAD);
  if (!h) throw std::runtime_error("the stand-in runtime is not loaded");
  void* s = ::dlsym(h, name);
  ::dlclose(h);
  return s;
}
}  // namespace

std::string load() {
  ::setenv("NDI_RUNTIME_DIR_V6", QV_NDI_STANDIN_DIR, 1);
  // Senders of this process only, unless a test names a folder: nothing lands in the user's own.
  ::setenv("QV_NDI_STANDIN_DIR", "", 0);
  gst_init(nullptr, nullptr);
  const auto& loaded = qv::ndi::load();
  return loaded ? "" : loaded.error();
}

long count(const char* entry_point) {
  return reinterpret_cast<long (*)(const char*)>(symbol("qv_ndi_standin_count"))(entry_point);
}

void set(const char* knob, int value) {
  reinterpret_cast<void (*)(const char*, int)>(symbol("qv_ndi_standin_set"))(knob, value);
}

std::string events(const std::string& sender) {
  auto fn = reinterpret_cast<std::size_t (*)(const char*, char*, std::size_t)>(
      symbol("qv_ndi_standin_events"));
  std::string out(fn(sender.c_str(), nullptr, 0) + 1, '\0');
  out.resize(fn(sender.c_str(), out.data(), out.size()));
  return out;
}

}  // namespace qv::ndi::test::standin
