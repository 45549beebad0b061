#pragma once
// What a test may find missing on a machine (a GPU, a message bus, fonts, a peer program such as
// ffprobe), and whether that skips the test or fails it. On a developer's machine a missing one
// skips. CI states what its machine must have (CI=true with QV_REQUIRE_GPU=1, QV_REQUIRE_DBUS=1
// or QV_REQUIRE_FONTS=1; the peer programs by CI=true alone, since scripts/install-deps.sh
// installs them all), and there a missing one fails, so a broken install cannot pass with its
// tests skipped.

#include <gtest/gtest.h>

namespace qv::test_support {

enum class Facility { Gpu, Dbus, Fonts, Peer };  // require.cpp keeps a row for each, in this order

// Whether this run must have the facility.
bool required(Facility facility);
// The summary of a test failed for lacking a required facility.
const char* required_text(Facility facility);

// How a test that lacks the facility ends: a skip, or a fatal failure where it is required.
inline ::testing::TestPartResult::Type missing_outcome(Facility facility) {
  return required(facility) ? ::testing::TestPartResult::kFatalFailure
                            : ::testing::TestPartResult::kSkip;
}
inline const char* missing_summary(Facility facility) {
  return required(facility) ? required_text(facility) : "";
}

}  // namespace qv::test_support

// Leaves the test (or its SetUp) because the facility is missing; the reason is streamed after it:
//   if (!ctx) QV_MISSING(Gpu) << ctx.error();
//   if (!which("ffprobe")) QV_MISSING(Peer) << "ffprobe not installed (apt install ffmpeg)";
// A fixture's SetUp that goes on after its base's checks IsSkipped() || HasFatalFailure().
#define QV_MISSING(facility)                                                       \
  return GTEST_MESSAGE_AT_(                                                        \
      __FILE__, __LINE__,                                                          \
      ::qv::test_support::missing_summary(::qv::test_support::Facility::facility), \
      ::qv::test_support::missing_outcome(::qv::test_support::Facility::facility))
