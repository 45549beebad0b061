#pragma once
// The media framework (GStreamer), started once per process by the first caller that needs it,
// after the environment is prepared: a foreign snap GIO module folder is dropped, a framework
// copy shipped beside the program is preferred, and the NDI runtime is looked for. The outcome
// stays for the life of the process. Any thread; concurrent first callers wait for the one start.
//
// Log target `qv_sources`.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace qv::sources {

// Runs the one-time start if it has not run; success, or the recorded start error text.
std::expected<void, std::string> gst_init_error();

// "the NDI runtime" when the NDI library was found at start; none before the start or without
// it. Never starts the framework.
std::optional<std::string> ndi_runtime();

// Whether VA-API zero-copy decoding can be used: "vapostproc" exists and reaches READY. Probed
// once per process (after the framework start); false when the start failed.
bool va_zero_copy_usable();

// The file name of the NDI 6 runtime library on this platform.
std::string_view ndi_library_name();

// The environment steps of the start, in their order (exposed for tests; the start calls them).
void clear_snap_gio_module_dir();
void gst_setup_env();
void find_ndi_runtime();
void check_ndi_runtime();

namespace detail {
// The steps for a given program path (tests pass a made-up install).
void clear_snap_gio_module_dir(const std::optional<std::filesystem::path>& program);
void gst_setup_env(const std::optional<std::filesystem::path>& program,
                   const std::filesystem::path& cache_dir);
void find_ndi_runtime(const std::optional<std::filesystem::path>& program_dir);
// The note check_ndi_runtime would store, without storing it.
std::optional<std::string> ndi_runtime_note();
}  // namespace detail

}  // namespace qv::sources
