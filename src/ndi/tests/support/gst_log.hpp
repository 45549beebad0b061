#pragma once
// Collects the media framework's log lines of one debug category, for tests that check texts.

#include <gst/gst.h>

#include <mutex>
#include <string>
#include <vector>

namespace qv::ndi::test {

class GstLog {
 public:
  GstLog(const char* category, GstDebugLevel level);
  ~GstLog();
  GstLog(const GstLog&) = delete;
  GstLog& operator=(const GstLog&) = delete;

  std::vector<std::string> lines() const;
  // Lines holding `part`.
  int count(const std::string& part) const;
  void clear();

 private:
  static void on_log(GstDebugCategory* category, GstDebugLevel level, const gchar*, const gchar*,
                     gint, GObject*, GstDebugMessage* message, gpointer self);
  std::string category_;
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace qv::ndi::test
