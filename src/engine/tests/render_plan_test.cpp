// The tick's plan as a table: scenes of the switcher, the layers, the multiview and the captures,
// and how each input is converted, each bus read or drawn, and each capture packed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "render/tick_plan.hpp"

// Allocations counted on the thread that asks for them, while it does.
namespace {
// Both variables are per thread, so an allocation made by another thread while a plan is measured
// neither adds to the count nor races with it. The flag keeps the test's own set-up and reporting
// out of the number.
thread_local bool counting = false;
thread_local std::size_t allocations = 0;
}  // namespace

// Replaces the global operator for the whole program this is linked into, so it has to behave like
// the standard one whether or not counting is on. Vectors and maps with the default allocator come
// through here, which is how a growing list in the plan is noticed.
void* operator new(std::size_t n) {
  if (counting) ++allocations;
  // malloc(0) may return null, which would be taken for exhausted memory here, while operator
  // new(0) must return a valid pointer; so one byte is asked for instead.
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
// The memory comes from malloc above, so both forms of delete must give it back with free. The
// sized form is replaced as well because the compiler may call it where the size is known.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace qv::engine;
using render::PlanCapture;
using render::PlanInput;
using render::TickPlan;
using Use = TickPlan::Input::Use;
using Draw = TickPlan::Draw;
using Pack = TickPlan::Pack;
namespace bs = qv::common::bus_source;
namespace tk = qv::common::transition_kind;
namespace os = qv::common::output_source;

// The house size, chosen for the inputs, the buses and the full-size captures alike. It halves
// evenly twice, to 960 x 540 and 480 x 270, and the factors 2 and 4 expected below follow from
// comparing those two sizes with what has to be covered.
constexpr std::uint32_t W = 1920, H = 1080;

// Four NV12 inputs of the house size (1..4), all in multiview cells of 480 x 270, and a graphics
// input (5) with alpha in no cell.
std::vector<PlanInput> house_inputs() {
  std::vector<PlanInput> v;
  // Ids run one ahead of positions: input 1 is at index 0 and input 5 at index 4. Scenes name
  // sources by id but change inputs by index, so a further input has to go at the end, as the
  // composite with id 9 does.
  for (std::uint64_t id = 1; id <= 4; ++id) {
    PlanInput in;
    in.id = id;
    in.width = W;
    in.height = H;
    in.packs_from_frame = true;
    in.opaque = true;
    in.in_cell = true;
    // Slightly under a quarter of the house, so that a picture reduced by 4 still covers the cell:
    // 480 >= 476 and 270 >= 267.75. Where a scene expects less than 4 for one of these inputs,
    // something other than this size is the cause.
    in.cell_width = 476.0f;
    in.cell_height = 267.75f;
    v.push_back(in);
  }
  // The flags set for the other four are left at their defaults here. In the scenes this input is
  // therefore either drawn in full or not converted at all, never read by its planes or reduced.
  PlanInput gfx;
  gfx.id = 5;
  gfx.width = W;
  gfx.height = H;
  v.push_back(gfx);
  return v;
}

// The bench's three captures: the multiview as BGRA, the programme as UYVY, the preview as NV12.
std::vector<PlanCapture> house_captures() {
  // The order matters, since expected packs are compared by position and scenes append their own
  // captures after these. Where the CPU converts, the second and third follow their buses: Frame
  // when the bus reads one input in place, Memory when the CPU draws it, Texture when the GPU
  // draws it or it reads a layered picture.
  return {{os::Multiview{0}, W, H, CaptureFormat::Bgra},
          {os::Program{}, W, H, CaptureFormat::Uyvy},
          {os::Preview{}, W, H, CaptureFormat::Nv12}};
}

// One row of the table: set turns the house defaults into a situation, and the other fields are
// what plan_tick must make of it. Everything is passed by reference so that a scene can also
// append inputs and captures. An appended input takes part in the planning, but the expected uses
// cover just the first five.
struct Scene {
  std::string name;
  std::function<void(qv::common::SwitcherState&, std::vector<PlanInput>&, std::vector<PlanCapture>&,
                     qv::common::LayerMap& composites, qv::common::LayerMap& layers, bool& cpu,
                     bool& watched)>
      set;
  // Expected: uses and factors of inputs 1..5; the buses; the captures in order.
  std::vector<std::pair<Use, unsigned>> inputs;
  // A bus is given as whether its readers take a source in place, which input's frame that is, and
  // who draws the bus. In place with no input means a composite or an input with layers, whose
  // picture is not one frame. Being read in place does not rule out being drawn: a watched
  // programme is both.
  TickPlan::Bus program;
  TickPlan::Bus preview;
  std::vector<Pack> captures;
  // An empty list here or in the next field means the check is skipped, because the test loops
  // over the list's own length. In a filled list, 0 means that no reduced copy is made.
  std::vector<unsigned> copies = {};  // copy factors of inputs 1..5, when checked
  std::vector<unsigned> staged = {};  // the factors their producers stage them at, when checked
};

TEST(TickPlan, ScenesGiveTheirConversionsDrawsAndPacks) {
  // Sets the two sources and ignores whatever else it is given, so it can be a scene's set by
  // itself or be called from another scene with all or some of that scene's arguments.
  const auto at_rest = [](auto& s, auto&...) {
    s.program = bs::Input{1};
    s.preview = bs::Input{2};
  };
  const std::vector<Scene> scenes = {
      {"at rest, the CPU: both buses read in place, their inputs reduced for the cells and "
       "packed from their frames",
       at_rest,
       {{Use::InPlace, 4}, {Use::InPlace, 4}, {Use::Cells, 4}, {Use::Cells, 4}, {Use::None, 1}},
       {true, 1, Draw::None},
       {true, 2, Draw::None},
       {Pack::Memory, Pack::Frame, Pack::Frame},
       {},
       {4, 4, 4, 4, 1}},
      {"monitors of both buses just opened, not packed yet: the buses still read in place, "
       "their inputs reduced",
       [&](auto& s, auto& inputs, auto& captures, auto&... rest) {
         at_rest(s, inputs, captures, rest...);
         // The fifth value marks a capture that has not been packed yet. Such a monitor is
         // expected from the bus's texture, where a small capture without the false is expected as
         // Scaled; in neither case may it force the bus to be drawn or its input up to full size.
         captures.push_back({os::Program{}, 160, 90, CaptureFormat::Bgra, false});
         captures.push_back({os::Preview{}, 160, 90, CaptureFormat::Bgra, false});
       },
       {{Use::InPlace, 4}, {Use::InPlace, 4}, {Use::Cells, 4}, {Use::Cells, 4}, {Use::None, 1}},
       {true, 1, Draw::None},
       {true, 2, Draw::None},
       {Pack::Memory, Pack::Frame, Pack::Frame, Pack::Texture, Pack::Texture},
       {},
       {4, 4, 4, 4, 1}},
      {"a monitor of a black preview: the programme's input still read in place and reduced",
       [&](auto& s, auto& inputs, auto& captures, auto&... rest) {
         at_rest(s, inputs, captures, rest...);
         // Black has no frame to read in place, so the preview is drawn and its NV12 capture comes
         // from memory. Input 2 is then on no bus and drops from InPlace to Cells.
         s.preview = bs::Black{};
         captures.push_back({os::Preview{}, 160, 90, CaptureFormat::Bgra});
       },
       {{Use::InPlace, 4}, {Use::Cells, 4}, {Use::Cells, 4}, {Use::Cells, 4}, {Use::None, 1}},
       {true, 1, Draw::None},
       {false, std::nullopt, Draw::Cpu},
       {Pack::Memory, Pack::Frame, Pack::Memory, Pack::Scaled}},
      {"a mix halfway: the programme drawn by the CPU from both inputs' frames, which are reduced "
       "for the cells and mixed from their codes, its capture from its memory",
       [&](auto& s, auto&... rest) {
         at_rest(s, rest...);
         // A running transition affects the programme alone. Input 2 is now read twice, by the mix
         // and in place by the preview, and InPlace is the use reported for it; input 1 has lost
         // its in-place reader and becomes Planes.
         s.position = 0.5f;
       },
       {{Use::Planes, 4}, {Use::InPlace, 4}, {Use::Cells, 4}, {Use::Cells, 4}, {Use::None, 1}},
       {false, std::nullopt, Draw::Cpu},
       {true, 2, Draw::None},
       {Pack::Memory, Pack::Memory, Pack::Frame},
       {4, 4, 4, 4, 0},
       {4, 4, 4, 4, 1}},
      {"a dip mixes its sides' codes too",
       [&](auto& s, auto&... rest) {
         at_rest(s, rest...);
         s.transition.kind = tk::Dip{};
         s.position = 0.25f;
       },
       {{Use::Planes, 4}, {Use::InPlace, 4}, {Use::Cells, 4}, {Use::Cells, 4}, {Use::None, 1}},
       {false, std::nullopt, Draw::Cpu},
       {true, 2, Draw::None},
       {Pack::Memory, Pack::Memory, Pack::Frame},
       {},
       {4, 4, 4, 4, 1}},
      {"a wipe at its end is still running, its sides' codes wiped from their frames",
       [&](auto& s, auto&... rest) {
         at_rest(s, rest...);
         s.transition.kind = tk::Wipe{};
         // At this point the state still names input 1 as the programme. If the plan took the end
         // position for rest, the bus would be read in place from input 1, the side the wipe has
         // just covered.
         s.position = 1.0f;
       },
       {{Use::Planes, 4}, {Use::InPlace, 4}, {Use::Cells, 4}, {Use::Cells, 4}, {Use::None, 1}},
       {false, std::nullopt, Draw::Cpu},
       {true, 2, Draw::None},
       {Pack::Memory, Pack::Memory, Pack::Frame},
       {},
       {4, 4, 4, 4, 1}},
      {"a keyed lower third on a super: both buses drawn by the CPU, from their inputs' frames, "
       "the graphics in full",
       [&](auto& s, auto& inputs, auto&... rest) {
         at_rest(s, inputs, rest...);
         // A super lies over the preview as well as the programme, so neither bus can be read in
         // place any more and both captures move from Frame to Memory. Inputs 1 and 2 still avoid
         // a full conversion, because the CPU draws them from their planes.
         s.supers[0].source = bs::Input{5};
         s.supers[0].mix = 1.0f;
         inputs[4].keyed = true;
       },
       {{Use::Planes, 4}, {Use::Planes, 4}, {Use::Cells, 4}, {Use::Cells, 4}, {Use::Full, 1}},
       {false, std::nullopt, Draw::Cpu},
       {false, std::nullopt, Draw::Cpu},
       {Pack::Memory, Pack::Memory, Pack::Memory},
       {4, 4, 4, 4, 1},
       {4, 4, 4, 4, 1}},
      {"a super with its own key over a keyed input: both buses drawn by the CPU, which keys the "
       "input first",
       [&](auto& s, auto& inputs, auto&... rest) {
         at_rest(s, inputs, rest...);
         s.supers[0].source = bs::Input{5};
         s.supers[0].mix = 1.0f;
         // The uses, buses and packs expected are those of the previous scene: a second key is
         // more work while drawing, but it changes no conversion.
         s.supers[0].chroma = qv::common::ChromaKey{};
         inputs[4].keyed = true;
       },
       {{Use::Planes, 4}, {Use::Planes, 4}, {Use::Cells, 4}, {Use::Cells, 4}, {Use::Full, 1}},
       {false, std::nullopt, Draw::Cpu},
       {false, std::nullopt, Draw::Cpu},
       {Pack::Memory, Pack::Memory, Pack::Memory},
       {4, 4, 4, 4, 1}},
      {"a picture-in-picture at 0.3 of the house: its input reduced by 2 for it, not by 4 "
       "for its cell; at 0.2 by 4, its cell's size; at 0.6 in full",
       [&](auto& s, auto&... rest) {
         at_rest(s, rest...);
         s.supers[1].source = bs::Input{3};
         // The width on screen bounds the factor. 0.3 x 1920 = 576 fits in a half (960) but not in
         // a quarter (480), so 2. At 0.2 the 384 pixels fit in a quarter, so 4. At 0.6 the 1152
         // pixels exceed even a half, so the input stays in full.
         s.supers[1].transform.scale = 0.3f;
         s.supers[1].mix = 1.0f;
         s.supers[2].source = bs::Input{4};
         s.supers[2].transform.scale = 0.2f;
         s.supers[2].mix = 1.0f;
         s.supers[3].source = bs::Input{5};
         s.supers[3].transform.scale = 0.6f;
         s.supers[3].mix = 1.0f;
       },
       {{Use::Planes, 4}, {Use::Planes, 4}, {Use::Cells, 2}, {Use::Cells, 4}, {Use::Full, 1}},
       {false, std::nullopt, Draw::Cpu},
       {false, std::nullopt, Draw::Cpu},
       {Pack::Memory, Pack::Memory, Pack::Memory},
       {4, 4, 2, 4, 1}},
      {"a small super of a keyed input, of the programme's own input, or captured, is in full",
       [&](auto& s, auto& inputs, auto& captures, auto&... rest) {
         at_rest(s, inputs, captures, rest...);
         s.supers[0].source = bs::Input{5};
         s.supers[0].transform.scale = 0.3f;
         s.supers[0].mix = 1.0f;
         inputs[4].keyed = true;
         s.supers[1].source = bs::Input{1};
         // The scale alone would allow a reduction by 2, but input 1 also fills the programme at
         // the house size, and input 3 is captured at 1920 x 1080 further down. Their copies are
         // still expected at 2, the factor that covers a super 576 pixels wide; the 476-pixel cell
         // by itself would allow 4.
         s.supers[1].transform.scale = 0.3f;
         s.supers[1].mix = 1.0f;
         s.supers[2].source = bs::Input{3};
         s.supers[2].transform.scale = 0.3f;
         s.supers[2].mix = 1.0f;
         captures.push_back({os::Input{3}, W, H, CaptureFormat::Bgra});
       },
       {{Use::Full, 1}, {Use::Planes, 4}, {Use::Full, 1}, {Use::Cells, 4}, {Use::Full, 1}},
       {false, std::nullopt, Draw::Cpu},
       {false, std::nullopt, Draw::Cpu},
       {Pack::Memory, Pack::Memory, Pack::Memory, Pack::Frame},
       {2, 4, 2, 4, 1}},
      {"a super showing Black leaves the buses in place",
       [&](auto& s, auto&... rest) {
         at_rest(s, rest...);
         // The source keeps its default, so the super adds nothing even at full mix. A plan that
         // looked at the mix alone would draw both buses every tick for no visible change.
         s.supers[0].mix = 1.0f;
       },
       {{Use::InPlace, 4}, {Use::InPlace, 4}, {Use::Cells, 4}, {Use::Cells, 4}, {Use::None, 1}},
       {true, 1, Draw::None},
       {true, 2, Draw::None},
       {Pack::Memory, Pack::Frame, Pack::Frame}},
      {"a fade to black draws the programme, from its input's frame",
       [&](auto& s, auto&... rest) {
         at_rest(s, rest...);
         // The fade belongs to the programme only, so the preview stays in place on input 2. The
         // programme has to be drawn because its input's frame holds the picture unfaded.
         s.ftb = 0.25f;
       },
       {{Use::Planes, 4}, {Use::InPlace, 4}, {Use::Cells, 4}, {Use::Cells, 4}, {Use::None, 1}},
       {false, std::nullopt, Draw::Cpu},
       {true, 2, Draw::None},
       {Pack::Memory, Pack::Memory, Pack::Frame},
       {},
       {4, 4, 4, 4, 1}},
      {"a Merge of plain inputs is the CPU's",
       [&](auto& s, auto&... rest) {
         at_rest(s, rest...);
         // Unlike the mix, dip and wipe above, this transition is not worked out on the sides'
         // codes, so both sides are converted in full and their copies have factor 1. For input 2,
         // Full outranks InPlace as the reported use, though the preview itself is still read in
         // place.
         s.transition.kind = tk::Merge{};
         s.position = 0.25f;
       },
       {{Use::Full, 1}, {Use::Full, 1}, {Use::Cells, 4}, {Use::Cells, 4}, {Use::None, 1}},
       {false, std::nullopt, Draw::Cpu},
       {true, 2, Draw::None},
       {Pack::Memory, Pack::Memory, Pack::Frame},
       {},
       {1, 1, 4, 4, 1}},
      {"a Merge whose composite has a layer with layers of its own is the GPU's",
       [&](auto& s, auto& inputs, auto& captures, auto& composites, auto& layers, auto&...) {
         s.program = bs::Input{9};
         s.preview = bs::Input{2};
         s.transition.kind = tk::Merge{};
         s.position = 0.5f;
         composites[9] = {qv::common::CompositeLayer{bs::Input{3}},
                          qv::common::CompositeLayer{bs::Input{4}}};
         // This gives the composite a second level: 9 is made of 3 and 4, and 4 in turn has 1 as a
         // layer. The depth moves the programme to the GPU even though 9 is in memory. Inputs 1, 3
         // and 4 are needed in full as parts of that picture, and input 2 as the other side of the
         // Merge.
         layers[4] = {qv::common::CompositeLayer{bs::Input{1}}};
         PlanInput built;
         built.id = 9;
         built.built = true;
         built.in_memory = true;
         built.width = W;
         built.height = H;
         inputs.push_back(built);
         (void)captures;
       },
       {{Use::Full, 1}, {Use::Full, 1}, {Use::Full, 1}, {Use::Full, 1}, {Use::None, 1}},
       {false, std::nullopt, Draw::Gpu},
       {true, 2, Draw::None},
       {Pack::Memory, Pack::Texture, Pack::Frame}},
      {"a composite the CPU drew is drawn by the CPU's buses",
       [&](auto& s, auto& inputs, auto& captures, auto& composites, auto&...) {
         s.program = bs::Input{9};
         s.preview = bs::Input{2};
         s.supers[0].source = bs::Input{5};
         s.supers[0].mix = 1.0f;
         composites[9] = {qv::common::CompositeLayer{bs::Input{3}}};
         PlanInput built;
         built.id = 9;
         built.built = true;
         // Tells the plan that the composite's picture is in memory, so the CPU can draw the bus
         // that shows it under the super. Its layer, input 3, is still needed in full, while input
         // 1 is on no bus here and is converted for its cell alone.
         built.in_memory = true;
         built.width = W;
         built.height = H;
         inputs.push_back(built);
         (void)captures;
       },
       {{Use::Cells, 4}, {Use::Planes, 4}, {Use::Full, 1}, {Use::Cells, 4}, {Use::Full, 1}},
       {false, std::nullopt, Draw::Cpu},
       {false, std::nullopt, Draw::Cpu},
       {Pack::Memory, Pack::Memory, Pack::Memory},
       {4, 4, 1, 4, 1}},
      {"a stinger draws its clip in full, the buses under it from their frames",
       [&](auto& s, auto&... rest) {
         at_rest(s, rest...);
         // The 5 is the id of the input holding the clip, which is why input 5 becomes Full
         // although no bus or super names it. Both sides are expected to be staged at 1 while
         // their factor is 4; in a mix at the same position both values are 4, so one cannot be
         // derived from the other.
         s.transition.kind = tk::Stinger{5};
         s.position = 0.5f;
       },
       {{Use::Planes, 4}, {Use::InPlace, 4}, {Use::Cells, 4}, {Use::Cells, 4}, {Use::Full, 1}},
       {false, std::nullopt, Draw::Cpu},
       {true, 2, Draw::None},
       {Pack::Memory, Pack::Memory, Pack::Frame},
       {},
       {1, 1, 4, 4, 1}},
      {"a keyed lower third read outside the loop is keyed by the GPU, which draws both buses: "
       "their inputs in full, at rest as in a mix",
       [&](auto& s, auto& inputs, auto&... rest) {
         at_rest(s, inputs, rest...);
         s.supers[0].source = bs::Input{5};
         s.supers[0].mix = 1.0f;
         inputs[4].keyed = true;
         // This flag is the whole difference from the earlier lower third. It moves both buses
         // from the CPU to the GPU, so their captures come from textures, and inputs 1 and 2 go
         // from Planes at 4 to Full, staged at 1.
         inputs[4].read_outside = true;
       },
       {{Use::Full, 1}, {Use::Full, 1}, {Use::Cells, 4}, {Use::Cells, 4}, {Use::Full, 1}},
       {false, std::nullopt, Draw::Gpu},
       {false, std::nullopt, Draw::Gpu},
       {Pack::Memory, Pack::Texture, Pack::Texture},
       {},
       {1, 1, 4, 4, 1}},
      {"a keyed lower third read outside the loop over a mix",
       [&](auto& s, auto& inputs, auto&... rest) {
         at_rest(s, inputs, rest...);
         s.position = 0.5f;
         s.supers[0].source = bs::Input{5};
         s.supers[0].mix = 1.0f;
         inputs[4].keyed = true;
         inputs[4].read_outside = true;
       },
       {{Use::Full, 1}, {Use::Full, 1}, {Use::Cells, 4}, {Use::Cells, 4}, {Use::Full, 1}},
       {false, std::nullopt, Draw::Gpu},
       {false, std::nullopt, Draw::Gpu},
       {Pack::Memory, Pack::Texture, Pack::Texture},
       {},
       {1, 1, 4, 4, 1}},
      {"a composite's layers are drawn in full every tick, shown or not, and a bus showing it "
       "is read in place of its target by the GPU's readers",
       [&](auto& s, auto& inputs, auto& captures, auto& composites, auto&...) {
         s.program = bs::Input{9};
         s.preview = bs::Input{2};
         // The programme is in place yet names no input, since what its readers take is the
         // composite's own picture and not a frame. Its capture is therefore packed from a
         // texture, while the preview beside it still packs from input 2's frame.
         composites[9] = {qv::common::CompositeLayer{bs::Input{3}}};
         PlanInput built;
         built.id = 9;
         built.built = true;
         built.width = W;
         built.height = H;
         inputs.push_back(built);
         (void)captures;
       },
       {{Use::Cells, 4}, {Use::InPlace, 4}, {Use::Full, 1}, {Use::Cells, 4}, {Use::None, 1}},
       {true, std::nullopt, Draw::None},
       {true, 2, Draw::None},
       {Pack::Memory, Pack::Texture, Pack::Frame}},
      {"an input with layers is drawn in full with them; the bus reads its layered picture",
       [&](auto& s, auto& inputs, auto& captures, auto& composites, auto& layers, auto&...) {
         at_rest(s, inputs, captures, composites, layers);
         // Input 1 is listed among its own layers, together with input 4. The bus showing input 1
         // must then show the layered picture, so input 1's bare frame may not be packed: the bus
         // names no input and the capture falls back to Texture.
         layers[1] = {qv::common::CompositeLayer{bs::Input{1}},
                      qv::common::CompositeLayer{bs::Input{4}}};
       },
       {{Use::Full, 1}, {Use::InPlace, 4}, {Use::Cells, 4}, {Use::Full, 1}, {Use::None, 1}},
       {true, std::nullopt, Draw::None},
       {true, 2, Draw::None},
       {Pack::Memory, Pack::Texture, Pack::Frame}},
      {"a capture of a bus smaller than its input: the input read in place, reduced no further "
       "than the capture, which scales its picture",
       [&](auto& s, auto& inputs, auto& captures, auto&...) {
         at_rest(s, inputs, captures);
         // A quarter of the input, 480 x 270, is still far larger than 64 x 36, so this capture
         // leaves the factor at the 4 that the cell allows.
         captures.push_back({os::Program{}, 64, 36, CaptureFormat::Bgra});
       },
       {{Use::InPlace, 4}, {Use::InPlace, 4}, {Use::Cells, 4}, {Use::Cells, 4}, {Use::None, 1}},
       {true, 1, Draw::None},
       {true, 2, Draw::None},
       {Pack::Memory, Pack::Frame, Pack::Frame, Pack::Scaled},
       {4, 4, 4, 4, 0}},
      {"a capture of a bus of 1280 x 720: its input read in place, in full for it",
       [&](auto& s, auto& inputs, auto& captures, auto&...) {
         at_rest(s, inputs, captures);
         // Half of the input is 960 x 540, less than this capture needs, so any reduction would
         // have to be enlarged again. The factor drops to 1 for input 1 alone, and the bus remains
         // in place.
         captures.push_back({os::Program{}, 1280, 720, CaptureFormat::Bgra});
       },
       {{Use::InPlace, 1}, {Use::InPlace, 4}, {Use::Cells, 4}, {Use::Cells, 4}, {Use::None, 1}},
       {true, 1, Draw::None},
       {true, 2, Draw::None},
       {Pack::Memory, Pack::Frame, Pack::Frame, Pack::Scaled},
       {1, 4, 4, 4, 0}},
      {"thumbnails of inputs, one in no cell: each input reduced no further than its largest "
       "thumbnail or cell",
       [&](auto& s, auto& inputs, auto& captures, auto&...) {
         at_rest(s, inputs, captures);
         // 640 x 360 fits in a half but not in a quarter, so input 3 gets 2 although its other
         // thumbnail and its cell would allow 4: the largest reader decides. Input 4 has just a
         // thumbnail of 190 x 107, which an eighth (240 x 135) would still cover, yet the factor
         // stops at 4.
         captures.push_back({os::Input{3}, 640, 360, CaptureFormat::Bgra});
         captures.push_back({os::Input{3}, 190, 107, CaptureFormat::Bgra});
         captures.push_back({os::Input{4}, 190, 107, CaptureFormat::Bgra});
         inputs[3].in_cell = false;
         inputs[3].cell_width = inputs[3].cell_height = 0.0f;
       },
       {{Use::InPlace, 4}, {Use::InPlace, 4}, {Use::Cells, 2}, {Use::Cells, 4}, {Use::None, 1}},
       {true, 1, Draw::None},
       {true, 2, Draw::None},
       {Pack::Memory, Pack::Frame, Pack::Frame, Pack::Scaled, Pack::Scaled, Pack::Scaled},
       {4, 4, 2, 4, 0}},
      {"a thumbnail of an input whose cell has not drawn yet: in full until it has",
       [&](auto& s, auto& inputs, auto& captures, auto&...) {
         at_rest(s, inputs, captures);
         captures.push_back({os::Input{4}, 190, 107, CaptureFormat::Bgra});
         // Here in_cell stays set, so a size of zero means one not known yet. It has to count as
         // no reduction and not as a tiny cell, or the cell's first picture could be too coarse.
         // In the scene before, in_cell was cleared too and the thumbnail alone decided.
         inputs[3].cell_width = inputs[3].cell_height = 0.0f;
       },
       {{Use::InPlace, 4}, {Use::InPlace, 4}, {Use::Cells, 4}, {Use::Cells, 1}, {Use::None, 1}},
       {true, 1, Draw::None},
       {true, 2, Draw::None},
       {Pack::Memory, Pack::Frame, Pack::Frame, Pack::Scaled},
       {4, 4, 4, 1, 0}},
      {"a capture of an input, and an input not in a cell nor shown",
       [&](auto& s, auto& inputs, auto& captures, auto&...) {
         at_rest(s, inputs, captures);
         captures.push_back({os::Input{4}, W, H, CaptureFormat::Nv12});
         // This leaves input 3 without any reader, so it is not converted at all. Input 4 keeps
         // its cell, but a capture at its own size makes it Full.
         inputs[2].in_cell = false;
       },
       {{Use::InPlace, 4}, {Use::InPlace, 4}, {Use::None, 1}, {Use::Full, 1}, {Use::None, 1}},
       {true, 1, Draw::None},
       {true, 2, Draw::None},
       {Pack::Memory, Pack::Frame, Pack::Frame, Pack::Frame}},
      {"an input whose pictures are read outside the loop is full",
       [&](auto& s, auto& inputs, auto&... rest) {
         at_rest(s, inputs, rest...);
         // The outside readers need the whole converted picture, hence Full, but they do not
         // disturb the bus: it is still read in place and its capture is still packed from the
         // frame.
         inputs[0].read_outside = true;
       },
       {{Use::Full, 1}, {Use::InPlace, 4}, {Use::Cells, 4}, {Use::Cells, 4}, {Use::None, 1}},
       {true, 1, Draw::None},
       {true, 2, Draw::None},
       {Pack::Memory, Pack::Frame, Pack::Frame}},
      {"a watched programme is drawn too, its readers still read its source in place",
       [&](auto& s, auto& inputs, auto& captures, auto& composites, auto& layers, bool& cpu,
           bool& watched) {
         at_rest(s, inputs, captures, composites, layers, cpu, watched);
         // The drawn programme is for the watcher alone. The captures and cells keep their cheaper
         // route, so the uses of the inputs are the same as at rest.
         watched = true;
       },
       {{Use::InPlace, 4}, {Use::InPlace, 4}, {Use::Cells, 4}, {Use::Cells, 4}, {Use::None, 1}},
       {true, 1, Draw::Cpu},
       {true, 2, Draw::None},
       {Pack::Memory, Pack::Frame, Pack::Frame}},
      {"a mix of an input in no cell: its frame reduced as far as it goes, with no copy",
       [&](auto& s, auto& inputs, auto&... rest) {
         at_rest(s, inputs, rest...);
         s.position = 0.5f;
         // The cell's size is left at 476, so it is this flag and not the size that takes the copy
         // away. The mix reads the frame's planes, so the use stays Planes and the frame is still
         // reduced and staged by 4.
         inputs[0].in_cell = false;
       },
       {{Use::Planes, 4}, {Use::InPlace, 4}, {Use::Cells, 4}, {Use::Cells, 4}, {Use::None, 1}},
       {false, std::nullopt, Draw::Cpu},
       {true, 2, Draw::None},
       {Pack::Memory, Pack::Memory, Pack::Frame},
       {0, 4, 4, 4, 0},
       {4, 4, 4, 4, 1}},
      {"a mix of a keyed input and one with alpha under a super: both in full",
       [&](auto& s, auto& inputs, auto&... rest) {
         at_rest(s, inputs, rest...);
         s.position = 0.5f;
         s.supers[0].source = bs::Input{5};
         s.supers[0].mix = 1.0f;
         // A side can be mixed from its frame's codes only while those codes are its finished
         // picture; a key or transparency has to be applied first. This scene and the next two
         // each break that rule in a different way for input 1 and for input 2, so that six
         // conditions are tried in three scenes.
         inputs[0].keyed = true;
         inputs[1].opaque = false;
       },
       {{Use::Full, 1}, {Use::Full, 1}, {Use::Cells, 4}, {Use::Cells, 4}, {Use::Full, 1}},
       {false, std::nullopt, Draw::Cpu},
       {false, std::nullopt, Draw::Cpu},
       {Pack::Memory, Pack::Memory, Pack::Memory}},
      {"a mix of an input of another size and one whose planes do not encode its picture: both "
       "in full",
       [&](auto& s, auto& inputs, auto&... rest) {
         at_rest(s, inputs, rest...);
         s.position = 0.5f;
         s.supers[0].source = bs::Input{5};
         s.supers[0].mix = 1.0f;
         inputs[0].width = 1280;
         inputs[0].height = 720;
         inputs[1].packs_from_frame = false;
       },
       {{Use::Full, 1}, {Use::Full, 1}, {Use::Cells, 4}, {Use::Cells, 4}, {Use::Full, 1}},
       {false, std::nullopt, Draw::Cpu},
       {false, std::nullopt, Draw::Cpu},
       {Pack::Memory, Pack::Memory, Pack::Memory}},
      {"a mix of an input read outside the loop and one a super shows at the house size: both in "
       "full",
       [&](auto& s, auto& inputs, auto&... rest) {
         at_rest(s, inputs, rest...);
         s.position = 0.5f;
         s.supers[0].source = bs::Input{2};
         s.supers[0].mix = 1.0f;
         inputs[0].read_outside = true;
       },
       {{Use::Full, 1}, {Use::Full, 1}, {Use::Cells, 4}, {Use::Cells, 4}, {Use::None, 1}},
       {false, std::nullopt, Draw::Cpu},
       {false, std::nullopt, Draw::Cpu},
       {Pack::Memory, Pack::Memory, Pack::Memory}},
      {"an input with no frame yet under a super is in full",
       [&](auto& s, auto& inputs, auto&... rest) {
         at_rest(s, inputs, rest...);
         s.supers[0].source = bs::Input{5};
         s.supers[0].mix = 1.0f;
         // A size of 0 x 0 stands for no frame, so there are no planes to draw from and the input
         // falls back to Full. The rule is applied to each input by itself: input 2 beside it
         // stays Planes.
         inputs[0].width = 0;
         inputs[0].height = 0;
       },
       {{Use::Full, 1}, {Use::Planes, 4}, {Use::Cells, 4}, {Use::Cells, 4}, {Use::Full, 1}},
       {false, std::nullopt, Draw::Cpu},
       {false, std::nullopt, Draw::Cpu},
       {Pack::Memory, Pack::Memory, Pack::Memory}},
      {"a mix the GPU draws (a super of an input whose layers the CPU did not draw): in full",
       [&](auto& s, auto& inputs, auto& captures, auto& composites, auto& layers, auto&...) {
         at_rest(s, inputs, captures, composites, layers);
         s.position = 0.5f;
         s.supers[0].source = bs::Input{4};
         s.supers[0].mix = 1.0f;
         // Input 4 has layers and is not marked as in memory, so the CPU cannot draw the super
         // that shows it. As the super lies over both buses, both go to the GPU, and input 3 is
         // needed in full as the layer.
         layers[4] = {qv::common::CompositeLayer{bs::Input{3}}};
       },
       {{Use::Full, 1}, {Use::Full, 1}, {Use::Full, 1}, {Use::Full, 1}, {Use::None, 1}},
       {false, std::nullopt, Draw::Gpu},
       {false, std::nullopt, Draw::Gpu},
       {Pack::Memory, Pack::Texture, Pack::Texture}},
      {"where the GPU converts and packs: nothing reduced, the NV12 preview drawn",
       [&](auto& s, auto& inputs, auto& captures, auto& composites, auto& layers, bool& cpu,
           bool& watched) {
         at_rest(s, inputs, captures, composites, layers, cpu, watched);
         // Reduction belongs to the CPU's conversion, so each factor becomes 1, even for inputs
         // shown in cells alone. All packs come from textures.
         cpu = false;
       },
       {{Use::Full, 1}, {Use::Full, 1}, {Use::Cells, 1}, {Use::Cells, 1}, {Use::None, 1}},
       {true, 1, Draw::None},
       {false, std::nullopt, Draw::Gpu},
       {Pack::Texture, Pack::Texture, Pack::Texture}},
  };

  // One plan made again and again, as the loop does tick after tick: nothing of one scene's
  // plan stays in the next one's, and once its lists have grown a plan allocates nothing.
  TickPlan plan;
  for (const auto& sc : scenes) {
    SCOPED_TRACE(sc.name);
    qv::common::SwitcherState state;
    auto inputs = house_inputs();
    auto captures = house_captures();
    qv::common::LayerMap composites, layers;
    bool cpu = true, watched = false;
    // The state, inputs, captures and maps are made anew for each scene, so its changes cannot
    // reach the next one; the plan alone is carried over.
    sc.set(state, inputs, captures, composites, layers, cpu, watched);
    const render::PlanFacts facts{state, {}, composites, layers, inputs, captures,
                                  W,     H,  cpu,        false,  {0, 0}, watched};
    // The first call may still grow the plan's lists, as when a scene has more inputs or captures
    // than those before it. The second call gets the same facts, so an allocation there would
    // recur on every tick.
    render::plan_tick(facts, plan);
    counting = true;
    allocations = 0;
    render::plan_tick(facts, plan);
    // Counting has to stop before the assertions, whose own allocations would otherwise be added
    // to the plan's.
    counting = false;
    EXPECT_EQ(allocations, 0u) << "allocations of a plan made again";
    // This must stop the test and not just report, because the loops below index the plan by
    // position. The size compared includes an appended composite, which makes six inputs, while
    // the loop checks five.
    ASSERT_EQ(plan.inputs.size(), inputs.size());
    for (std::size_t i = 0; i < sc.inputs.size(); ++i) {
      EXPECT_EQ(plan.inputs[i].use, sc.inputs[i].first) << "input " << i + 1;
      EXPECT_EQ(plan.inputs[i].factor, sc.inputs[i].second) << "input " << i + 1;
    }
    for (std::size_t i = 0; i < sc.copies.size(); ++i)
      EXPECT_EQ(plan.inputs[i].copy_factor, sc.copies[i]) << "copy of input " << i + 1;
    for (std::size_t i = 0; i < sc.staged.size(); ++i)
      EXPECT_EQ(plan.inputs[i].stage_factor, sc.staged[i]) << "staging of input " << i + 1;
    EXPECT_EQ(plan.program.in_place, sc.program.in_place);
    EXPECT_EQ(plan.program.input, sc.program.input);
    EXPECT_EQ(plan.program.draw, sc.program.draw);
    EXPECT_EQ(plan.preview.in_place, sc.preview.in_place);
    EXPECT_EQ(plan.preview.input, sc.preview.input);
    EXPECT_EQ(plan.preview.draw, sc.preview.draw);
    EXPECT_EQ(plan.captures, sc.captures);
  }
}

TEST(TickPlan, SubMixesDrawTheirSourcesInFullAndBusCellsBoundTheReduction) {
  qv::common::SwitcherState state;
  state.program = bs::Input{1};
  state.preview = bs::Input{2};
  qv::common::SwitcherState mix;
  // The sub-mix is at rest, with no transition or super set. Its sources are nevertheless expected
  // in full, whereas the main switcher's resting buses are read in place.
  mix.program = bs::Input{3};
  mix.preview = bs::Input{4};
  const std::vector<qv::common::SwitcherState> mixes{mix};
  auto inputs = house_inputs();
  inputs[0].in_cell = false;  // only the programme's cell shows it
  const auto captures = house_captures();
  const qv::common::LayerMap none;
  // A programme cell of 960 x 540: input 1 is reduced only by 2, the others (cells of 476) by 4.
  const render::PlanFacts facts{state, mixes, none, none,  inputs,          captures,
                                W,     H,     true, false, {960.0f, 540.0f}};
  TickPlan plan;
  render::plan_tick(facts, plan);
  EXPECT_EQ(plan.inputs[0].use, Use::InPlace);
  // With its own cell gone, input 1 is bounded by the bus cell: a half is exactly 960 x 540 and
  // just covers it, while a quarter would be too small.
  EXPECT_EQ(plan.inputs[0].factor, 2u);
  EXPECT_EQ(plan.inputs[0].copy_factor, 2u);
  EXPECT_EQ(plan.inputs[1].use, Use::InPlace);
  // Input 2 is on the preview, so the bus cell's size bounds it too, and it gets 2 although its
  // own 476-pixel cell would allow 4.
  EXPECT_EQ(plan.inputs[1].factor, 2u);
  EXPECT_EQ(plan.inputs[2].use, Use::Full);
  EXPECT_EQ(plan.inputs[3].use, Use::Full);
  EXPECT_EQ(plan.inputs[4].use, Use::None);
  EXPECT_EQ(plan.inputs[4].copy_factor, 0u);
}

// Where the CPU converts, the producer of an input a bus may draw scales frames larger than the
// house to it, unless something may draw it larger: a layer of a composite or of an input, a
// sub-mix, a super that zooms or crops it, a capture of it larger than the house. Inputs only
// cells show (3, 4) or none (5) are reduced as they are.
TEST(TickPlan, InputsNothingDrawsLargerThanTheHouseAreScaledToIt) {
  qv::common::SwitcherState state;
  state.program = bs::Input{1};
  state.preview = bs::Input{2};
  // Plans one tick for the given facts with fresh house inputs and returns house_scaled for inputs
  // 1 to 5 in order. The plan is local, so the calls do not depend on one another.
  const auto scaled =
      [&](const qv::common::SwitcherState& s, std::span<const qv::common::SwitcherState> mixes,
          const qv::common::LayerMap& composites, const qv::common::LayerMap& layers,
          const std::vector<PlanCapture>& captures, bool cpu) {
        const auto inputs = house_inputs();
        const render::PlanFacts facts{s, mixes, composites, layers, inputs, captures,
                                      W, H,     cpu,        false,  {0, 0}};
        TickPlan plan;
        render::plan_tick(facts, plan);
        std::vector<bool> out;
        for (const auto& i : plan.inputs) out.push_back(i.house_scaled);
        return out;
      };
  const qv::common::LayerMap none;
  const auto captures = house_captures();
  using V = std::vector<bool>;
  EXPECT_EQ(scaled(state, {}, none, none, captures, true), V({true, true, false, false, false}));
  EXPECT_EQ(scaled(state, {}, none, none, captures, false), V({false, false, false, false, false}));
  // A super drawn small and whole is no larger than the house; zoomed or cropped it may be.
  auto supers = state;
  supers.supers[0].source = bs::Input{1};
  supers.supers[0].transform.scale = 0.5f;
  supers.supers[1].source = bs::Input{2};
  // Cropping a fifth away can bring the rest of the picture to the screen larger than it would be
  // whole, so input 2 loses its flag although its scale was not touched.
  supers.supers[1].transform.crop[0] = 0.2f;
  EXPECT_EQ(scaled(supers, {}, none, none, captures, true), V({true, false, false, false, false}));
  supers.supers[0].transform.scale = 2.0f;
  EXPECT_EQ(scaled(supers, {}, none, none, captures, true), V({false, false, false, false, false}));
  qv::common::LayerMap composites, layers;
  // No bus shows composite 9 and no input has that id, but being listed as a layer is enough for
  // input 2 to be kept at its own size.
  composites[9] = {qv::common::CompositeLayer{bs::Input{2}}};
  EXPECT_EQ(scaled(state, {}, composites, none, captures, true),
            V({true, false, false, false, false}));
  // Input 1 loses its flag here because it is the one with layers. Input 4, the layer, had none to
  // lose, since nothing but its cell shows it.
  layers[1] = {qv::common::CompositeLayer{bs::Input{4}}};
  EXPECT_EQ(scaled(state, {}, none, layers, captures, true), V({false, true, false, false, false}));
  qv::common::SwitcherState mix;
  mix.program = bs::Input{2};
  const std::vector<qv::common::SwitcherState> mixes{mix};
  EXPECT_EQ(scaled(state, mixes, none, none, captures, true),
            V({true, false, false, false, false}));
  // A thumbnail of an input, or a capture of the house size, needs no more than the house; a
  // capture larger than that has it in full at its own size.
  auto more = captures;
  more.push_back({os::Input{1}, 192, 108, CaptureFormat::Bgra});
  more.push_back({os::Input{2}, W, H, CaptureFormat::Bgra});
  EXPECT_EQ(scaled(state, {}, none, none, more, true), V({true, true, false, false, false}));
  // At 3840 x 2160 this capture exceeds the house, so scaling input 1 down would cost it detail.
  // The two captures added before it stay in the list, and input 2, captured at exactly the house
  // size, keeps its flag.
  more.push_back({os::Input{1}, 2 * W, 2 * H, CaptureFormat::Bgra});
  EXPECT_EQ(scaled(state, {}, none, none, more, true), V({false, true, false, false, false}));
}

TEST(TickPlan, AnInputOnlySupersOnAirShowIsMarkedSo) {
  qv::common::SwitcherState state;
  state.program = bs::Input{1};
  state.preview = bs::Input{2};
  state.supers[0].source = bs::Input{5};
  state.supers[0].mix = 1.0f;
  // Returns only_supers for inputs 1 to 5, from a fresh plan with the CPU converting. Each case
  // below copies the base state or captures and changes one thing, so a flag that flips has one
  // cause.
  const auto only = [&](const qv::common::SwitcherState& s, const qv::common::LayerMap& layers,
                        const std::vector<PlanCapture>& captures) {
    const auto inputs = house_inputs();
    const qv::common::LayerMap none;
    const render::PlanFacts facts{s, {}, none, layers, inputs, captures, W, H, true, false, {0, 0}};
    TickPlan plan;
    render::plan_tick(facts, plan);
    std::vector<bool> out;
    for (const auto& i : plan.inputs) out.push_back(i.only_supers);
    return out;
  };
  const qv::common::LayerMap none;
  const auto captures = house_captures();
  using V = std::vector<bool>;
  EXPECT_EQ(only(state, none, captures), V({false, false, false, false, true}));
  // Off air, or also a bus's source, a capture's or one with layers, it is not.
  auto off = state;
  off.supers[0].mix = 0.0f;
  EXPECT_EQ(only(off, none, captures), V({false, false, false, false, false}));
  auto preview = state;
  preview.preview = bs::Input{5};
  EXPECT_EQ(only(preview, none, captures), V({false, false, false, false, false}));
  auto captured = captures;
  captured.push_back({os::Input{5}, W, H, CaptureFormat::Bgra});
  EXPECT_EQ(only(state, none, captured), V({false, false, false, false, false}));
  qv::common::LayerMap layers;
  // The super still shows input 5, but now as a layered picture made with input 4, so its frame is
  // no longer used by the super alone.
  layers[5] = {qv::common::CompositeLayer{bs::Input{4}}};
  EXPECT_EQ(only(state, layers, captures), V({false, false, false, false, false}));
  // A camera shown on a super and in its cell only is.
  auto camera = state;
  // Input 3 is also in a multiview cell, which does not count against it, and a super at half mix
  // is already on air. Input 4 is in a cell but on no super, so it stays unmarked.
  camera.supers[1].source = bs::Input{3};
  camera.supers[1].mix = 0.5f;
  EXPECT_EQ(only(camera, none, captures), V({false, false, true, false, true}));
}

TEST(TickPlan, ReductionIsTheLargestFactorNoSmallerThanTheCell) {
  EXPECT_EQ(render::reduction_for(1920, 1080, 480.0f, 270.0f), 4u);
  // One pixel more than a quarter of 1920 rules out 4, since 480 < 481; a picture is never reduced
  // below what it has to cover.
  EXPECT_EQ(render::reduction_for(1920, 1080, 481.0f, 270.0f), 2u);
  // Reduced sizes round up: 1921 / 4 gives 481 and 1081 / 4 gives 271, which just cover this cell.
  // Rounding down would give 480 x 270 and a factor of 2.
  EXPECT_EQ(render::reduction_for(1921, 1081, 481.0f, 271.0f), 4u);  // rounded up
  // Both dimensions have to be covered. The height of 100 would allow 4, but half the width is
  // 960, one short of 961, so nothing is reduced.
  EXPECT_EQ(render::reduction_for(1920, 1080, 961.0f, 100.0f), 1u);
  // An unknown cell or an input without a frame gives 1, the neutral factor, so callers can divide
  // by the result without checking for zero.
  EXPECT_EQ(render::reduction_for(1920, 1080, 0.0f, 0.0f), 1u);
  EXPECT_EQ(render::reduction_for(0, 0, 10.0f, 10.0f), 1u);
}

}  // namespace
