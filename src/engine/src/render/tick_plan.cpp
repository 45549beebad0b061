#include "render/tick_plan.hpp"

#include <algorithm>

namespace qv::engine::render {

namespace {

namespace bs = common::bus_source;
namespace tk = common::transition_kind;
namespace os = common::output_source;
using Use = TickPlan::Input::Use;

bool running(float position) { return position > 0.0f; }  // false for NaN

// A small set of ids, in memory kept from one plan to the next.
using IdSet = std::vector<std::uint64_t>;
bool has(const IdSet& set, std::uint64_t id) {
  return std::find(set.begin(), set.end(), id) != set.end();
}
void insert(IdSet& set, std::uint64_t id) {
  if (!has(set, id)) set.push_back(id);
}

struct Planner {
  const PlanFacts& f;
  IdSet& full;
  IdSet& cpu_drawn;
  // Drawn by a bus the CPU draws, which reads the picture's staged rows.
  IdSet& bus_drawn;
  IdSet& whole;
  IdSet& sides;
  std::vector<std::pair<std::uint64_t, std::array<float, 2>>>& on_small_supers;
  std::vector<std::pair<const common::BusSource*, float>>& sources;

  const std::array<float, 2>* small_super(std::uint64_t id) const {
    for (const auto& [i, most] : on_small_supers)
      if (i == id) return &most;
    return nullptr;
  }

  const PlanInput* input(std::uint64_t id) const {
    for (const auto& i : f.inputs)
      if (i.id == id) return &i;
    return nullptr;
  }

  // The size of the picture a source resolves to; none for Black, absent Bars or no picture.
  std::optional<std::array<std::uint32_t, 2>> picture_size(const common::BusSource& s) const {
    if (std::holds_alternative<bs::Bars>(s))
      return f.bars ? std::optional(std::array{f.width, f.height}) : std::nullopt;
    const auto id = common::input_id(s);
    const auto* in = id ? input(*id) : nullptr;
    if (in == nullptr || in->width == 0 || in->height == 0) return std::nullopt;
    return std::array{in->width, in->height};
  }

  void add(const common::BusSource& s) {
    if (auto id = common::input_id(s)) insert(full, *id);
  }

  // The sources a bus's draw looks up, into `sources`: its base and the supers that show, each
  // with the scale it is drawn at (at most the house size times that). How many are its base.
  std::size_t bus_sources(const common::SwitcherState& s, bool program) {
    sources.clear();
    if (program) {
      sources.emplace_back(&s.program, 1.0f);
      if (running(s.position)) sources.emplace_back(&s.preview, 1.0f);
    } else {
      sources.emplace_back(&s.preview, 1.0f);
    }
    const auto bases = sources.size();
    for (const auto& k : s.supers)
      if (k.mix > 0.0f) sources.emplace_back(&k.source, k.transform.scale);
    return bases;
  }

  // A source a bus draws at `scale`: in full, or, drawn small, only as large as that.
  void add_drawn(const common::BusSource& s, float scale) {
    const auto id = common::input_id(s);
    if (!id) return;
    if (!(scale > 0.0f && scale < 1.0f)) {
      insert(full, *id);
      return;
    }
    auto it = std::find_if(on_small_supers.begin(), on_small_supers.end(),
                           [&](const auto& e) { return e.first == *id; });
    auto& most = it != on_small_supers.end()
                     ? it->second
                     : on_small_supers.emplace_back(*id, std::array{0.0f, 0.0f}).second;
    most[0] = std::max(most[0], scale * static_cast<float>(f.width));
    most[1] = std::max(most[1], scale * static_cast<float>(f.height));
  }

  // Every picture the CPU's draws of the bus read has its texels in memory: plain or keyed
  // input pictures (a keyed one keyed in its draw, or keyed by the CPU first where a super keys
  // it again), composites, sub-mixes and inputs with layers the CPU drew, and no Bars.
  bool cpu_draws(const common::SwitcherState& s, bool program) const {
    if (!f.cpu) return false;
    const auto plain = [&](const common::BusSource& src) {
      if (std::holds_alternative<bs::Black>(src)) return true;
      if (std::holds_alternative<bs::Bars>(src)) return !f.bars || f.cpu;  // the CPU's Bars
      const auto id = common::input_id(src);
      const auto* in = id ? input(*id) : nullptr;
      if (in == nullptr || in->width == 0) return true;  // draws nothing
      // Read outside the loop, a keyed input is keyed by the GPU: no rows in memory to draw.
      if (in->keyed && in->read_outside) return false;
      return (!in->built && !f.input_layers.contains(in->id)) || in->in_memory;
    };
    if (program && running(s.position))
      if (const auto* st = std::get_if<tk::Stinger>(&s.transition.kind))
        if (!plain(bs::Input{st->input})) return false;
    if (program && running(s.position) && std::holds_alternative<tk::Merge>(s.transition.kind)) {
      // A Merge draws the layers of the two sides' composites, not their pictures.
      for (const auto* side : {&s.program, &s.preview}) {
        const auto id = common::input_id(*side);
        const auto layers = id ? f.composites.find(*id) : f.composites.end();
        if (layers == f.composites.end()) continue;
        for (const auto& l : layers->second)
          if (!plain(l.source)) return false;
      }
    } else {
      if (!plain(program ? s.program : s.preview)) return false;
      if (program && running(s.position) && !plain(s.preview)) return false;
    }
    for (const auto& k : s.supers)
      if (k.mix > 0.0f && !plain(k.source)) return false;
    return true;
  }

  // A plain input's picture whole, of the house's shape but not its size: where the CPU draws,
  // its readers scale it from its staged rows as they would the bus drawn of it.
  bool scaled_in_place(const common::BusSource& source, std::array<std::uint32_t, 2> size) const {
    const auto id = common::input_id(source);
    const auto* in = id ? input(*id) : nullptr;
    return f.cpu && in != nullptr && !in->built && !in->keyed && !in->read_outside &&
           !f.input_layers.contains(in->id) &&
           std::uint64_t{size[0]} * f.height == std::uint64_t{size[1]} * f.width;
  }

  // The bus's source read in place: a picture of the house size (or, see scaled_in_place, its
  // shape) with no super showing over it; the programme at rest and not faded.
  TickPlan::Bus bus(bool program, bool watched) {
    const auto& s = f.state;
    TickPlan::Bus out;
    const auto& source = program ? s.program : s.preview;
    bool in_place = !program || (!running(s.position) && !(s.ftb > 0.0f));
    if (in_place) {
      const auto size = picture_size(source);
      const bool house = size && (*size)[0] == f.width && (*size)[1] == f.height;
      out.any_size = size && !house && scaled_in_place(source, *size);
      in_place = house || out.any_size;
    }
    for (const auto& k : s.supers)
      if (in_place && k.mix > 0.0f && picture_size(k.source)) in_place = false;
    // The GPU packs an NV12 capture of the house size from the drawn bus: its stored bytes cost
    // less to pack than a half-float picture.
    const bool nv12 =
        !f.cpu && std::any_of(f.captures.begin(), f.captures.end(), [&](const PlanCapture& c) {
          return c.served && c.format == CaptureFormat::Nv12 && c.width == f.width &&
                 c.height == f.height &&
                 (program ? std::holds_alternative<os::Program>(c.source)
                          : std::holds_alternative<os::Preview>(c.source));
        });
    // A watched programme read in place is drawn too (its readers still take the picture); a
    // watched preview is drawn for everyone.
    if (!program && (watched || nv12)) in_place = false;
    out.in_place = in_place;
    out.any_size = out.any_size && in_place;
    if (in_place) {
      const auto id = common::input_id(source);
      const auto* in = id ? input(*id) : nullptr;
      if (in != nullptr && !in->built && !in->keyed && !f.input_layers.contains(in->id))
        out.input = in->id;
    }
    const bool drawn = !in_place || watched || nv12;
    if (!drawn) {
      out.draw = TickPlan::Draw::None;
      return out;
    }
    out.draw = cpu_draws(s, program) ? TickPlan::Draw::Cpu : TickPlan::Draw::Gpu;
    // A Merge moves the sides' layers; the other transitions draw each side whole, as at rest.
    const bool whole_bases =
        out.draw == TickPlan::Draw::Cpu &&
        !(program && running(s.position) && std::holds_alternative<tk::Merge>(s.transition.kind));
    const auto bases = bus_sources(s, program);
    for (std::size_t i = 0; i < sources.size(); ++i) {
      const auto& [src, scale] = sources[i];
      const auto id = common::input_id(*src);
      if (i < bases && whole_bases && id) {
        insert(whole, *id);
        if (program && running(s.position)) insert(sides, *id);
      } else
        add_drawn(*src, scale);
      if (out.draw == TickPlan::Draw::Cpu && id) insert(bus_drawn, *id);
    }
    if (program && running(s.position))
      if (const auto* st = std::get_if<tk::Stinger>(&s.transition.kind)) {
        insert(full, st->input);
        if (out.draw == TickPlan::Draw::Cpu) insert(bus_drawn, st->input);
      }
    return out;
  }
};

}  // namespace

unsigned reduction_for(std::uint32_t width, std::uint32_t height, float cell_width,
                       float cell_height) {
  if (width == 0 || height == 0 || cell_width <= 0.0f) return 1;
  for (const unsigned factor : {4u, 2u})
    if (static_cast<float>((width + factor - 1) / factor) >= cell_width &&
        static_cast<float>((height + factor - 1) / factor) >= cell_height)
      return factor;
  return 1;
}

const TickPlan::Input* TickPlan::input(std::uint64_t id) const {
  for (const auto& i : inputs)
    if (i.id == id) return &i;
  return nullptr;
}

void plan_tick(const PlanFacts& f, TickPlan& plan) {
  auto& work = plan.work;
  work.full.clear();
  work.cpu_drawn.clear();
  work.bus_drawn.clear();
  work.whole.clear();
  work.sides.clear();
  work.on_small_supers.clear();
  plan.inputs.clear();
  plan.captures.clear();
  Planner p{f,          work.full,  work.cpu_drawn,       work.bus_drawn,
            work.whole, work.sides, work.on_small_supers, work.sources};

  // Drawn every tick whether shown or not: every composite's layers, every input with layers
  // (its own picture too).
  // Where the CPU draws, the composites' and sub-mixes' pictures are its, and their inputs'
  // copies in memory are full.
  for (const auto& [id, layers] : f.composites)
    for (const auto& l : layers)
      if (auto lid = common::input_id(l.source); lid && !f.composites.contains(*lid)) {
        insert(p.full, *lid);
        if (f.cpu) insert(p.cpu_drawn, *lid);
      }
  for (const auto& [id, layers] : f.input_layers) {
    insert(p.full, id);
    if (f.cpu) insert(p.cpu_drawn, id);
    for (const auto& l : layers)
      if (auto lid = common::input_id(l.source); lid && !f.input_layers.contains(*lid)) {
        insert(p.full, *lid);
        if (f.cpu) insert(p.cpu_drawn, *lid);
      }
  }
  // The sub-mixes draw their buses and supers.
  for (const auto& s : f.sub_mixes) {
    work.sources.clear();
    work.sources.emplace_back(&s.program, 1.0f);
    work.sources.emplace_back(&s.preview, 1.0f);
    for (const auto& k : s.supers)
      if (k.mix > 0.0f) work.sources.emplace_back(&k.source, 1.0f);
    for (const auto& [src, scale] : work.sources) {
      p.add(*src);
      if (auto id = common::input_id(*src); id && f.cpu) insert(p.cpu_drawn, *id);
    }
  }
  plan.program = p.bus(true, f.program_watched);
  plan.preview = p.bus(false, f.preview_watched);
  // A capture no larger than its input's picture, which the CPU scales from that picture in
  // memory, bounds the input's reduction as a cell does: a thumbnail needs no picture in full.
  auto& captured = work.captured;
  captured.clear();
  const auto scaled_input = [&](const PlanCapture& c) -> const PlanInput* {
    if (!f.cpu || !c.served) return nullptr;
    std::optional<std::uint64_t> id;
    if (const auto* in = std::get_if<os::Input>(&c.source)) id = in->input;
    if (std::holds_alternative<os::Program>(c.source) && plan.program.in_place)
      id = plan.program.input;
    if (std::holds_alternative<os::Preview>(c.source) && plan.preview.in_place)
      id = plan.preview.input;
    return id ? p.input(*id) : nullptr;
  };
  for (const auto& c : f.captures) {
    const auto* in = scaled_input(c);
    if (in == nullptr || in->built || in->keyed || in->width == 0 ||
        f.input_layers.contains(in->id) || (c.width == in->width && c.height == in->height) ||
        c.width > in->width || c.height > in->height)
      continue;
    auto it = std::find_if(captured.begin(), captured.end(),
                           [&](const auto& e) { return e.first == in->id; });
    auto& most = it != captured.end()
                     ? it->second
                     : captured.emplace_back(in->id, std::array{0.0f, 0.0f}).second;
    most[0] = std::max(most[0], static_cast<float>(c.width));
    most[1] = std::max(most[1], static_cast<float>(c.height));
  }
  const auto capture_size = [&](std::uint64_t id) -> const std::array<float, 2>* {
    for (const auto& [i, most] : captured)
      if (i == id) return &most;
    return nullptr;
  };
  for (const auto& c : f.captures)
    if (const auto* in = std::get_if<os::Input>(&c.source);
        in != nullptr && c.served && capture_size(in->input) == nullptr)
      insert(p.full, in->input);

  // Inputs whose pictures a capture of another size scales from memory: their copies are full.
  for (const auto& c : f.captures) {
    const auto* in = scaled_input(c);
    if (in != nullptr && (c.width != in->width || c.height != in->height) &&
        capture_size(in->id) == nullptr)
      insert(p.cpu_drawn, in->id);
  }

  // A capture of a bus of the house size packs the frame of the input the bus reads in place; a
  // smaller one scales that input's picture. Only the bus's own captures ask that of its input,
  // and only once they are packed (one not packed yet, a monitor just opened, asks nothing of
  // this tick's pictures: counted, it would have them made in full for a tick, and their
  // producers a full-size ring).
  const auto fits = [&](bool program) {
    return std::all_of(f.captures.begin(), f.captures.end(), [&](const PlanCapture& c) {
      const bool own = program ? std::holds_alternative<os::Program>(c.source)
                               : std::holds_alternative<os::Preview>(c.source);
      if (!own || !c.served || (c.width == f.width && c.height == f.height)) return true;
      const auto* in = scaled_input(c);
      return in != nullptr && capture_size(in->id) != nullptr;
    });
  };
  const bool program_fits = fits(true), preview_fits = fits(false);
  // Inputs something may draw larger than the house.
  auto& large = work.large;
  large.clear();
  for (const auto& [id, layers] : f.composites)
    for (const auto& l : layers)
      if (auto lid = common::input_id(l.source)) insert(large, *lid);
  for (const auto& [id, layers] : f.input_layers) {
    insert(large, id);
    for (const auto& l : layers)
      if (auto lid = common::input_id(l.source)) insert(large, *lid);
  }
  for (const auto& s : f.sub_mixes) {
    for (const auto* src : {&s.program, &s.preview})
      if (auto id = common::input_id(*src)) insert(large, *id);
    for (const auto& k : s.supers)
      if (auto id = common::input_id(k.source)) insert(large, *id);
  }
  for (const auto& k : f.state.supers) {
    const auto& tr = k.transform;
    const bool zoomed = !(tr.scale <= 1.0f) || std::any_of(tr.crop.begin(), tr.crop.end(),
                                                           [](float c) { return c != 0.0f; });
    if (auto id = common::input_id(k.source); id && zoomed) insert(large, *id);
  }
  for (const auto& c : f.captures)
    if (const auto* in = std::get_if<os::Input>(&c.source);
        in != nullptr && (c.width > f.width || c.height > f.height))
      insert(large, in->input);

  const auto is = [](const common::BusSource& source, std::uint64_t id) {
    return common::input_id(source) == id;
  };
  const auto only_on_supers = [&](const PlanInput& in) {
    const auto& s = f.state;
    if (in.built || in.read_outside || in.keyed || f.input_layers.contains(in.id) ||
        is(s.program, in.id) || is(s.preview, in.id) || has(large, in.id))
      return false;
    if (const auto* st = std::get_if<tk::Stinger>(&s.transition.kind); st && st->input == in.id)
      return false;
    for (const auto& c : f.captures)
      if (const auto* ci = std::get_if<os::Input>(&c.source); ci && ci->input == in.id)
        return false;
    return std::any_of(s.supers.begin(), s.supers.end(),
                       [&](const auto& k) { return k.mix > 0.0f && is(k.source, in.id); });
  };
  for (const auto& in : f.inputs) {
    TickPlan::Input out{in.id};
    const bool in_place = (plan.program.input == in.id) || (plan.preview.input == in.id);
    const bool fit = (plan.program.input != in.id || program_fits) &&
                     (plan.preview.input != in.id || preview_fits);
    float w = in.cell_width, h = in.cell_height;
    if (in_place) {
      w = std::max(w, f.bus_cell[0]);
      h = std::max(h, f.bus_cell[1]);
    }
    // Its captures draw it small as its cells do; while its cells' size is unknown, in full.
    const auto* capture = capture_size(in.id);
    const bool celled = in.in_cell || capture != nullptr;
    if (capture != nullptr && !(in.in_cell && in.cell_width <= 0.0f)) {
      w = std::max(w, (*capture)[0]);
      h = std::max(h, (*capture)[1]);
    }
    const auto* small = p.small_super(in.id);
    // A keyed input or one with layers is keyed and drawn at its own size.
    bool reducible =
        small != nullptr && f.cpu && !in.keyed && !f.input_layers.contains(in.id) && !in_place;
    if (reducible) {
      // Its cells and its supers, which draw it no larger than they are.
      w = std::max(celled ? w : 0.0f, (*small)[0]);
      h = std::max(celled ? h : 0.0f, (*small)[1]);
      reducible = reduction_for(in.width, in.height, w, h) > 1;
    }
    if (small != nullptr && !reducible) insert(p.full, in.id);
    // Drawn whole by the CPU's buses and nothing else but cells: the draws take the frame's
    // planes, where they encode the picture of the house size with no alpha.
    const bool whole = has(p.whole, in.id);
    const bool planes = whole && small == nullptr && !in.built && !in.keyed && !in.read_outside &&
                        !f.input_layers.contains(in.id) && in.packs_from_frame && in.opaque &&
                        in.width == f.width && in.height == f.height && !has(p.cpu_drawn, in.id);
    if (whole && !planes) insert(p.full, in.id);
    // A keyed input a bus shows in place is keyed at its picture's size: never reduced.
    const auto shown_in_place = [&](const TickPlan::Bus& bus, const common::BusSource& source) {
      return bus.in_place && common::input_id(source) == in.id;
    };
    if (in.keyed && (shown_in_place(plan.program, f.state.program) ||
                     shown_in_place(plan.preview, f.state.preview)))
      insert(p.full, in.id);
    if (in.built || has(p.full, in.id) || in.read_outside) {
      out.use = Use::Full;
    } else if (reducible) {
      out.use = Use::Cells;
    } else if (planes && !in_place) {
      out.use = Use::Planes;
    } else if (in_place && (in.width != f.width || in.height != f.height) && fit) {
      // Read in place at another size: scaled by its readers, as small as they allow.
      out.use = Use::Cells;
    } else if (in_place) {
      const bool own_frame =
          f.cpu && in.packs_from_frame && in.width == f.width && in.height == f.height && fit;
      out.use = own_frame ? Use::InPlace : Use::Full;
    } else if (celled) {
      out.use = Use::Cells;
    }
    // Only where a bus may draw it: cells reduce the frame as it is, and scaling costs the
    // producer as much as a conversion.
    out.house_scaled =
        f.cpu && !in.built && !has(large, in.id) && out.use != Use::None && out.use != Use::Cells;
    if (f.cpu && (out.use == Use::Cells || out.use == Use::InPlace || out.use == Use::Planes))
      // Drawn by nothing at all (read in place or from its frame, no cell): as small as it gets.
      out.factor = !celled && w <= 0.0f ? 4 : reduction_for(in.width, in.height, w, h);
    // Until the cells have drawn a picture their size is unknown: its copy is then its own rows
    // (held with it at no cost), which a page that stands still from its first frame on keeps
    // showing from, as no later frame makes it again.
    const bool cell_known = w > 0.0f && h > 0.0f;
    if (planes && out.use != Use::Full) {
      // The buses read the frame: a copy only for the cells.
      out.copy_factor = !celled ? 0 : cell_known ? out.factor : 1;
    } else if (f.cpu && in.width > 0 && out.use != Use::None) {
      // A bus the CPU draws reads the picture's own rows: its copy is for the cells.
      const bool cells_only = cell_known && !has(p.cpu_drawn, in.id);
      if (cells_only)
        out.copy_factor = reduction_for(in.width, in.height, w, h);
      else if (has(p.cpu_drawn, in.id) || has(p.bus_drawn, in.id) || celled)
        out.copy_factor = 1;
    }
    // The sides of a running transition are staged in full: it reads their pictures, not their
    // planes row by row within the tick.
    const bool side = (out.use == Use::Planes || out.use == Use::InPlace) && has(p.sides, in.id);
    out.stage_factor = side ? 1 : out.factor;
    out.only_supers = out.use != Use::None && only_on_supers(in);
    plan.inputs.push_back(out);
  }
  // But a mix, a dip or a wipe of two inputs both read from their frames mixes their codes from
  // the planes: the sides stay as small as their cells allow.
  const auto& kind = f.state.transition.kind;
  if ((std::holds_alternative<tk::Mix>(kind) || std::holds_alternative<tk::Dip>(kind) ||
       std::holds_alternative<tk::Wipe>(kind)) &&
      p.sides.size() == 2 && std::ranges::count_if(plan.inputs, [&](const TickPlan::Input& i) {
                               return has(p.sides, i.id) &&
                                      (i.use == Use::Planes || i.use == Use::InPlace);
                             }) == 2)
    for (auto& i : plan.inputs)
      if (has(p.sides, i.id)) i.stage_factor = i.factor;

  for (const auto& c : f.captures) {
    auto pack = TickPlan::Pack::Texture;
    const auto* source_input = std::get_if<os::Input>(&c.source);
    const bool house = c.width == f.width && c.height == f.height;
    std::optional<std::uint64_t> id;
    if (source_input != nullptr) id = source_input->input;
    const TickPlan::Bus* bus = std::holds_alternative<os::Program>(c.source)   ? &plan.program
                               : std::holds_alternative<os::Preview>(c.source) ? &plan.preview
                                                                               : nullptr;
    if (bus != nullptr) {
      if (bus->in_place)
        id = bus->input;
      else if (bus->draw == TickPlan::Draw::Cpu && house)
        pack = TickPlan::Pack::Memory;
      else if (bus->draw == TickPlan::Draw::Cpu && f.cpu)
        pack = TickPlan::Pack::Scaled;
    } else if (std::holds_alternative<os::Multiview>(c.source) && f.cpu) {
      pack = house ? TickPlan::Pack::Memory : TickPlan::Pack::Scaled;
    }
    const auto* in = id ? p.input(*id) : nullptr;
    if (f.cpu && c.served && in != nullptr && !in->built && !in->keyed && in->width > 0 &&
        !f.input_layers.contains(in->id)) {
      const bool own_size = c.width == in->width && c.height == in->height;
      pack = !own_size              ? TickPlan::Pack::Scaled
             : in->packs_from_frame ? TickPlan::Pack::Frame
                                    : TickPlan::Pack::Picture;
    }
    plan.captures.push_back(pack);
  }
}

void celled_inputs(std::span<const common::Multiview> multiviews,
                   const std::vector<std::uint64_t>& inputs, std::vector<std::uint64_t>& out) {
  out.clear();
  for (const auto& mv : multiviews) {
    const auto cells = mv.cells_for(inputs);
    const auto rects = common::layout_cells(mv.layout);
    for (std::size_t c = 0; c < std::min(rects.size(), cells.size()); ++c)
      if (const auto* in = std::get_if<common::MvSource::Input>(&cells[c].value))
        if (std::find(inputs.begin(), inputs.end(), in->id) != inputs.end()) out.push_back(in->id);
  }
}

std::array<float, 2> largest_bus_cell(std::span<const common::Multiview> multiviews,
                                      std::uint32_t width, std::uint32_t height) {
  std::array<float, 2> most{0.0f, 0.0f};
  for (const auto& mv : multiviews) {
    const auto rects = common::layout_cells(mv.layout);
    const auto cells = mv.cells_for({});
    for (std::size_t c = 0; c < std::min(rects.size(), cells.size()); ++c)
      if (cells[c].is<common::MvSource::Program>() || cells[c].is<common::MvSource::Preview>()) {
        most[0] = std::max(most[0], (rects[c].right - rects[c].left) * static_cast<float>(width));
        most[1] = std::max(most[1], (rects[c].bottom - rects[c].top) * static_cast<float>(height));
      }
  }
  return most;
}

}  // namespace qv::engine::render
