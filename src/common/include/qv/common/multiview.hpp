#pragma once
// The multiview record: a layout with its fixed cell geometry, what each cell shows, and the
// resolution of automatic cells into inputs. Pure value types; any thread.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace qv::common {

enum class MvLayout { TwoPlusEight, OnePlusFive, Grid2, Grid3, Grid4 };

// "2 + 8", "1 + 5", "2 × 2", "3 × 3", "4 × 4", as the editor and the control API show them.
std::string_view to_string(MvLayout layout);

// One cell's rectangle as fractions of the multiview picture; (0, 0) is the top-left corner.
struct CellRect {
  float left = 0;
  float top = 0;
  float right = 0;
  float bottom = 0;
  friend bool operator==(const CellRect&, const CellRect&) = default;
};

// The layout's rectangles in cell order.
std::vector<CellRect> layout_cells(MvLayout layout);
std::size_t cell_count(MvLayout layout);

// What one cell shows. The alternatives keep their saved order (the variant index).
struct MvSource {
  struct Program {
    friend bool operator==(Program, Program) = default;
  };
  struct Preview {
    friend bool operator==(Preview, Preview) = default;
  };
  struct Input {
    std::uint64_t id = 0;
    friend bool operator==(Input, Input) = default;
  };
  // The next input not shown elsewhere.
  struct Auto {
    friend bool operator==(Auto, Auto) = default;
  };
  struct Empty {
    friend bool operator==(Empty, Empty) = default;
  };
  struct Clocks {
    friend bool operator==(Clocks, Clocks) = default;
  };
  using Value = std::variant<Program, Preview, Input, Auto, Empty, Clocks>;

  Value value = Empty{};

  MvSource() = default;
  template <class T>
  requires std::is_constructible_v<Value, T> MvSource(T v)
      : value(std::move(v)) {}  // NOLINT: implicit, so cells read as MvSource::Auto{}

  template <class T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }
  friend bool operator==(const MvSource&, const MvSource&) = default;
};

struct Multiview {
  std::string name = "Multiview 1";
  MvLayout layout = MvLayout::TwoPlusEight;
  // One per cell in the order of the layout's rectangles; a saved list may be shorter or longer.
  std::vector<MvSource> cells = with_layout(MvLayout::TwoPlusEight);
  bool meters = true;

  // The default multiview (also what a default-constructed one is).
  static Multiview make_default() { return Multiview{}; }

  // The default cells of a layout: the two buses first (programme in the large cell of 1 + 5,
  // preview on the left otherwise), every further cell Auto.
  static std::vector<MvSource> with_layout(MvLayout layout);

  // Changes the layout, keeping the cells that still have a place and giving new places the
  // new layout's defaults.
  void set_layout(MvLayout new_layout);

  // The cells cut or padded to the layout's count, with every Auto cell resolved to the next
  // input (in the given order) that no cell names explicitly, or Empty once they run out.
  std::vector<MvSource> cells_for(std::span<const std::uint64_t> inputs) const;

  friend bool operator==(const Multiview&, const Multiview&) = default;
};

}  // namespace qv::common
