#include "webrtc_elements.hpp"

namespace qv::sources {
std::expected<void, std::string> register_webrtc_elements() { return {}; }
}  // namespace qv::sources
