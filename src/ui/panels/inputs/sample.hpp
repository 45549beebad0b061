#pragma once
// The colour of an input's picture at a point, for taking a chroma key's colour from a click.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "qv/engine/engine.hpp"

namespace qv::ui {

using Colour = std::array<float, 3>;  // red, green, blue 0..1 as stored (display-encoded)

// The average of the up to 3 x 3 BGRA pixels around (x, y), given as fractions of the picture.
std::optional<Colour> sample_block(std::span<const std::uint8_t> bgra, std::uint32_t width,
                                   std::uint32_t height, double x, double y);

// Reads one 192 x 108 BGRA frame of the input (waiting at most 0.5 s) and samples it. GUI thread.
std::optional<Colour> sample_colour(engine::PictureView pictures, std::uint64_t input, double x,
                                    double y);

}  // namespace qv::ui
