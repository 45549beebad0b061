#pragma once
// The dialog kinds of the modal overlay that the message list does not name, and the list of
// every kind, each of which opens a dialog.

#include <cstdint>

#include "core/message.hpp"
#include "panels/outputs/recorder_setup.hpp"

namespace qv::ui::modal {

// The frames of FADE (argument 10), MORPH (11) or the fade to black (8).
inline constexpr std::uint8_t kDuration = 5;

inline constexpr std::uint8_t kAll[] = {kWelcome,          kInputSettings,   kAddSource,
                                        kTakeEditor,       kDuration,        kProductionSettings,
                                        kSwitcherSettings, kMultiviewEditor, kFormat,
                                        kShortcuts,        kAbout,           kUnsaved,
                                        kRecovery,         kSystemCheck,     kScripts,
                                        kAgreement,        kOpenedScripts,   kOutputSetup,
                                        kAccessSetup,      kSuperEditor,     kRouting,
                                        kNotices,          kBusSettings,     kStripFx,
                                        kMasterFx,         kReplaySources,   kRecorderSetup};

}  // namespace qv::ui::modal
