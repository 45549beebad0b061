#pragma once
// The PTZ controller behind the control API's camera commands (the shell hands it in with the
// API's services).

#include <memory>

#include "qv/api/services.hpp"
#include "qv/ptz/ptz.hpp"

namespace qv::ptz {

std::shared_ptr<api::PtzController> api_controller(std::shared_ptr<Ptz> ptz = Ptz::global());

}  // namespace qv::ptz
