/*
 * Gives a label renderer its share of the fonts.
 */
#include "gpu/labels.hpp"

#include "gpu/fonts.hpp"

namespace qv::engine::gpu {

LabelRenderer::LabelRenderer(std::shared_ptr<SharedFonts> fonts) : fonts_(std::move(fonts)) {}

}  // namespace qv::engine::gpu
