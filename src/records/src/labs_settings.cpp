#include "qv/records/labs_settings.hpp"

namespace qv::records {

int vmx_profile(ReplayQuality quality) { return quality == ReplayQuality::High ? 99 : 66; }

}  // namespace qv::records
