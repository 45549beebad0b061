#pragma once
// The production file (.tzlproj): one Production record holding everything about one show.
//
// Production::read parses the text into a value tree, converts the older super lists, refuses
// files of another program or of a newer format (looked at before the rest, so a newer file is
// refused for its format and not for a shape this build does not know), then reads the record.
// to_json is the file's text: pretty, with every credential left out (they go into the secret
// store with stash_secrets first). write is the change fingerprint: compact, live state cleared,
// credentials included (it is only compared in memory; never log it).
//
// Input references inside are positions in `inputs` (refs.hpp converts them to and from ids).
//
// Plain values; the functions are pure except the two that use a SecretStore.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/common/json/codec.hpp"
#include "qv/common/multiview.hpp"
#include "qv/common/switcher.hpp"
#include "qv/records/audio.hpp"
#include "qv/records/control.hpp"
#include "qv/records/delay.hpp"
#include "qv/records/input.hpp"
#include "qv/records/multiview.hpp"
#include "qv/records/output.hpp"
#include "qv/records/recorder.hpp"
#include "qv/records/script.hpp"
#include "qv/records/secrets.hpp"
#include "qv/records/settings.hpp"
#include "qv/records/switcher.hpp"
#include "qv/records/take.hpp"

namespace qv::records {

inline constexpr std::string_view production_app = "varek-switcher";
inline constexpr std::uint32_t production_version = 5;

// What one show may hold: room for the biggest real show, far short of what would take the
// workstation's memory. A file past them is refused whole, with the limit named.
inline constexpr std::size_t max_production_bytes = std::size_t(8) << 20;
inline constexpr std::size_t max_inputs = 512;
inline constexpr std::size_t max_name_chars = 500;  // an input's name, in characters

// "a production holds at most 512 inputs"
std::string too_many_inputs_text();
// None when the name fits; else "input names are at most 500 characters (this one has N)".
std::optional<std::string> name_too_long(std::string_view name);

// "Cameras", "Outside Sources", "Players", "Replays", "CG".
std::vector<std::string> default_categories();

struct Production {
  std::string app{production_app};
  std::uint32_t version = production_version;
  std::string format = "1080p50";  // the engine's format text when saved; not used on opening
  std::vector<SavedInput> inputs;
  common::SwitcherState switcher;
  SavedAudio audio;
  SavedUi ui;
  std::vector<SavedOutput> outputs;
  std::vector<SavedScreen> screens;
  std::vector<TakeButton> buttons = TakeButton::default_list();
  TakeButton tbar_button = TakeButton::default_fade();
  ProductionSettings settings;
  std::vector<std::string> categories = default_categories();
  std::uint32_t fade_frames = 25;
  std::vector<common::Multiview> multiviews;
  std::uint32_t merge_frames = 25;
  std::optional<std::filesystem::path> origin;  // auto-save and resume files only
  std::optional<SavedDelay> delay;
  std::optional<ControlMap> control;
  std::optional<RecorderSettings> recorder;
  std::vector<ScriptDef> scripts;
  std::vector<RuleDef> triggers;

  // The record from a file's text, or the first error.
  static std::expected<Production, std::string> read(std::string_view text);
  // The file's text: pretty, no ONVIF password (written as ""), no WHIP token, and output
  // addresses without their stream keys, passphrases and passwords (split_address).
  std::expected<std::string, std::string> to_json() const;
  // The change fingerprint: compact, live state cleared, credentials kept.
  std::expected<std::string, std::string> write() const;

  friend bool operator==(const Production&, const Production&) = default;
};

// The copy the fingerprint writes: buses Black, T-bar, fades and supers at rest, outputs not
// running, the window state emptied and no origin.
Production without_live_state(Production p);

// The secrets an output's address carries: an RTMP or RTMPS stream key (all after the last "/"
// of a path of two or more elements, a query included: rtmp://host/app/KEY), the value of each
// "passphrase" option of an SRT address (any capitals), and the password of a user:password@.
// The file holds the address with each of them emptied (rtmp://host/app/, ?passphrase=&…,
// user:@), which the reader takes as "look it up".
struct AddressSecret {
  // "stream-key", "srt-passphrase" or "url-password"; a further place of the same kind is
  // numbered from 2 ("srt-passphrase#2"), so that each value is kept by its position.
  std::string kind;
  std::string value;  // empty where the address holds the place but not the secret
  friend bool operator==(const AddressSecret&, const AddressSecret&) = default;
};

struct SplitAddress {
  std::string file_form;  // the address unchanged but for its secrets emptied
  // Where the secrets go: scheme://[user@]host:port/path in lower-case scheme and host, the
  // scheme's usual port when none is given, without the secrets and without a query.
  std::string endpoint;
  std::vector<AddressSecret> secrets;  // one per place the address has, in text order
  friend bool operator==(const SplitAddress&, const SplitAddress&) = default;
};

SplitAddress split_address(std::string_view address);

// The secret-store keys of a camera's password and a WHIP output's token: the camera (its uid,
// else its name) or the output (its name) together with the address the secret is sent to.
// The WHIP address is taken without any password in it.
SecretKey ptz_secret_key(const SavedInput& input);
SecretKey whip_secret_key(const SavedOutput& output);
// A WHEP output's viewer token, by the output's name and its port.
SecretKey whep_secret_key(const SavedOutput& output);
// The keys of the secrets an SRT, RTMP or WHIP output's address has places for: the output's
// name and the split address's endpoint. None for other kinds.
std::vector<SecretKey> address_secret_keys(const SavedOutput& output);

// Before saving: puts every password, token, stream key and passphrase into the store. Returns
// one text per secret the store could not keep for good (each is then kept for this run only).
std::vector<std::string> stash_secrets(const Production& p, SecretStore& store);
// After opening: an empty password, absent token or emptied address secret takes the stored one
// for that camera or output at that address; a value the file holds (older files) is kept as
// it is; with nothing stored it stays empty.
void restore_secrets(Production& p, const SecretStore& store);

}  // namespace qv::records

namespace qv::json {

QV_JSON_TABLE_CODEC(records::Production);
}  // namespace qv::json
