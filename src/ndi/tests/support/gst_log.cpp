#include "support/gst_log.hpp"

#include <algorithm>

namespace qv::ndi::test {

namespace {

// The framework frees a removed log function's entry while other threads may still be inside
// it, so one function stays registered for good and hands each line to the logs alive now.
// Both live for the whole process: streaming threads may log during exit.
std::mutex& live_mutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::vector<GstLog*>& live() {
  static auto* v = new std::vector<GstLog*>;
  return *v;
}

}  // namespace

GstLog::GstLog(const char* category, GstDebugLevel level) : category_(category) {
  static std::once_flag registered;
  std::call_once(registered, [] { gst_debug_add_log_function(&GstLog::on_log, nullptr, nullptr); });
  gst_debug_set_threshold_for_name(category, level);
  std::lock_guard lock(live_mutex());
  live().push_back(this);
}

GstLog::~GstLog() {
  std::lock_guard lock(live_mutex());
  std::erase(live(), this);
}

void GstLog::on_log(GstDebugCategory* category, GstDebugLevel, const gchar*, const gchar*, gint,
                    GObject*, GstDebugMessage* message, gpointer) {
  const char* name = gst_debug_category_get_name(category);
  std::lock_guard live_lock(live_mutex());
  for (GstLog* self : live()) {
    if (self->category_ != name) continue;
    std::lock_guard lock(self->mutex_);
    self->lines_.emplace_back(gst_debug_message_get(message));
  }
}

std::vector<std::string> GstLog::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

int GstLog::count(const std::string& part) const {
  std::lock_guard lock(mutex_);
  int n = 0;
  for (const auto& l : lines_)
    if (l.find(part) != std::string::npos) ++n;
  return n;
}

void GstLog::clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

}  // namespace qv::ndi::test
