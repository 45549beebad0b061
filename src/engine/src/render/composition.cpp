// The composition stage: what the tick draws, through the composer, and what it publishes.
#include "render/composition.hpp"

#include <algorithm>

#include "gpu/gl/convert.hpp"
#include "render/conversion.hpp"
#include "render/gl_composer.hpp"

namespace qv::engine::render {

namespace os = common::output_source;

// The old picture is swapped out and destroyed after update_info has returned, so dropping what
// may be the last hold on its target doesn't happen inside the update.
void unpublish_picture(InputShared& input) {
  std::optional<InputPicture> old;
  input.update_info([&](InputInfo& info) { std::swap(info.picture, old); });
}

void Composition::set_size(std::uint32_t width, std::uint32_t height) {
  width_ = width;
  height_ = height;
  // A height of 0 is taken as 1, which keeps the aspect finite.
  aspect_ = static_cast<float>(width_) / static_cast<float>(std::max(height_, 1u));
}

// A target of the composition's own, freed on the render thread by its last holder.
std::shared_ptr<gpu::RenderTarget> Composition::composed_target(gpu::TargetFormat format,
                                                                std::uint32_t width,
                                                                std::uint32_t height,
                                                                const char* label) const {
  // The deleter keeps its own copy of the context, since a reader may hold the target longer than
  // this composition lives.
  auto context = *loop_.context;
  auto* target = new gpu::RenderTarget(gpu::RenderTarget::create(format, width, height, label));
  return std::shared_ptr<gpu::RenderTarget>(target, [context](gpu::RenderTarget* p) {
    gpu::destroy_on_render_thread(context, [p] { delete p; });
  });
}

// The tick's pictures, each drawn by the composer the tick's plan names: the inputs' own (the
// Bars, keys and layers), the composites and sub-mixes, the buses, the multiviews.
void Composition::draw(std::uint64_t n, bool bars, const gpu::BusTexture& program,
                       const gpu::BusTexture& preview) {
  // The steps below build on one another through map_: each replaces an input's entry with its
  // finished picture, so composites see keyed and layered inputs, sub-mixes see composites too,
  // and the buses see them all. Changing the order changes what is shown.
  cells_.clear();
  composer().begin_drawing(gpu::BusTexture::slot_for(n));
  map_ = compose::SourceMap{};
  map_.cells = &cells_;
  if (bars) map_.bars = composer().draw_bars();
  for (const auto& rt : loop_.inputs)
    if (const auto* p = rt->picture()) map_.inputs[rt->shared->id()] = input_picture(*p);
  // The inputs that got a keyed or layered picture this tick. The loop after the two steps uses it
  // to find those that had one before and no longer do; their entry has no target, which tells
  // publish to send the converted picture.
  std::unordered_map<std::uint64_t, InputRuntime*> finished_of;
  compose_keyed(finished_of);
  compose_layered(finished_of);
  // An input whose key and layers went shows its converted picture again.
  for (auto& rt : loop_.inputs)
    if (rt->composed && rt->picture() && !finished_of.contains(rt->shared->id()))
      finished_.push_back({rt.get(), nullptr, 0, 0});
  compose_composites(n);
  compose_sub_mixes();
  const bool clip_ready = loop_.switching.clip_shown(loop_.frames_of);
  const compose::ProgramInputs in{loop_.switching.snapshot, map_, aspect_,
                                  loop_.switching.composites, clip_ready};
  const auto in_place = compose_buses(n, in, program, preview);
  loop_.stage_done(StageClock::Compose);
  compose_multiviews(in_place);
  loop_.stage_done(StageClock::Multiview);
}

void Composition::compose_keyed(std::unordered_map<std::uint64_t, InputRuntime*>& finished_of) {
  for (auto& rt : loop_.inputs) {
    if (!rt->picture()) continue;
    const auto& key = rt->tick_key;
    if (!key) {
      if (rt->keyed[0] || rt->keyed[1]) {
        // Captures pack straight from the keyed textures (see capture_source), so packs in flight
        // must finish before the pair is let go.
        composer().wait_packs();
        rt->keyed = {};
      }
      continue;
    }
    const auto* p = rt->picture();
    const auto& src = p->picture();
    auto& keyed = rt->keyed[pair()];
    // One a reader of the published picture holds is never drawn into again.
    if (!keyed || keyed.use_count() > 1 || keyed->width != src.width || keyed->height != src.height)
      keyed = composed_target(gpu::TargetFormat::Rgba16Float, src.width, src.height, "keyed input");
    // The target has the pixel size of the source texture, while the picture goes out with the
    // width and height the input states for it; the two needn't agree.
    finished_.push_back({rt.get(), keyed, p->width, p->height});
    finished_of[rt->shared->id()] = rt.get();
    // The last argument says whether someone outside reads the picture this tick: with
    // picture_read_until at 160, frame 159 passes true and frame 160 false.
    composer().key(*keyed, input_picture(*p), *key, loop_.view.frame < rt->picture_read_until);
    map_.inputs[rt->shared->id()] =
        compose::Picture{gpu::BindGroup::of(keyed->texture), p->width, p->height};
  }
}

// Inputs with layers: every lookup sees the pictures as they stood before this step.
void Composition::compose_layered(std::unordered_map<std::uint64_t, InputRuntime*>& finished_of) {
  const auto unlayered = [&](const auto& e) {
    return !loop_.switching.input_layers.contains(e.first);
  };
  if (std::any_of(layered_.begin(), layered_.end(), unlayered)) {
    // An input lost its layers: packs finish first, then the composer forgets what it kept, and
    // the entries go last because the loop walks them to find the ids.
    composer().wait_packs();
    for (const auto& [id, _] : layered_)
      if (!loop_.switching.input_layers.contains(id)) composer().forget(id);
    std::erase_if(layered_, unlayered);
  }
  compose::IdSet layered_ids;
  for (const auto& [id, _] : loop_.switching.input_layers) layered_ids.insert(id);
  // Results are held back until the loop is done. If input 3 is layered over 5 and 5 over 3, each
  // gets the other's picture without layers, whichever comes first in the map.
  std::vector<std::pair<std::uint64_t, compose::Picture>> layered_pictures;
  for (const auto& [id, layers] : loop_.switching.input_layers) {
    auto own = map_.inputs.find(id);
    // Without a picture of its own this tick the input is passed over, and what it last published
    // stays.
    if (own == map_.inputs.end()) continue;
    auto& l = layered_[id];
    auto& target = l.targets[pair()];
    // One a reader of the published picture holds is never drawn into again.
    if (!target || target.use_count() > 1)
      target = composed_target(composer().kept_format(), width_, height_, "input with layers");
    const auto draws =
        compose::layered_input_draws(map_, id, own->second, layers, aspect_, layered_ids);
    auto picture = picture_of(*target);
    // Drawn in memory, the picture goes into its target at once: that is the one published.
    l.on_cpu = composer().draw_layers(*target, draws, {id, pair()}, picture);
    layered_pictures.emplace_back(id, std::move(picture));
    if (auto rt = std::find_if(loop_.inputs.begin(), loop_.inputs.end(),
                               [id](const auto& r) { return r->shared->id() == id; });
        rt != loop_.inputs.end()) {
      // The layered picture is the one published, in place of the keyed one.
      std::erase_if(finished_, [&](const Finished& f) { return f.rt == rt->get(); });
      // An input with both key and layers now has one entry, so publish sends one picture and
      // raises its number once.
      finished_.push_back({rt->get(), target, width_, height_});
      finished_of[id] = rt->get();
    }
  }
  for (auto& [id, p] : layered_pictures) map_.inputs[id] = std::move(p);
}

void Composition::compose_composites(std::uint64_t n) {
  compose::IdSet composite_ids;
  for (const auto& [id, _] : loop_.switching.composites) composite_ids.insert(id);
  const auto cameras = loop_.shared->cameras_at(n);
  // As with the layers, results enter the map after the loop, so a composite that uses another
  // doesn't depend on their order in the list.
  std::vector<std::pair<std::uint64_t, compose::Picture>> built;
  // A composite with no layer list is still drawn, with no layers, so its target doesn't keep
  // showing what it held before.
  static const std::vector<common::CompositeLayer> none;
  for (auto& t : composite_targets_) {
    const auto id = t.shared->id();
    auto layers = loop_.switching.composites.find(id);
    std::optional<common::Camera> camera;
    if (auto c = cameras.find(id); c != cameras.end()) camera = c->second;
    // The aspect is that of the composite's own canvas, not the house's: 1080 by 1920 gives
    // 0.5625.
    const float aspect = static_cast<float>(t.width) / static_cast<float>(std::max(t.height, 1u));
    const auto draws = compose::composite_draws(
        map_, layers == loop_.switching.composites.end() ? none : layers->second, aspect, camera,
        composite_ids);
    // Must come before the draw: it moves newest on to the slot handed out, and the draw names its
    // kept memory by that slot.
    auto& target = next_target(t);
    auto picture = picture_of(target);
    t.on_cpu = composer().draw_layers(target, draws, {id, *t.newest}, picture);
    built.emplace_back(id, std::move(picture));
  }
  for (auto& [id, p] : built) map_.inputs[id] = std::move(p);
}

void Composition::compose_sub_mixes() {
  std::unordered_map<std::uint64_t, float> centres;
  for (const auto& [id, v] : loop_.switching.verticals) centres.emplace(id, v.x);
  std::vector<std::pair<std::uint64_t, compose::Picture>> built;
  for (auto& t : sub_mix_targets_) {
    const auto id = t.shared->id();
    auto mix = std::find_if(loop_.switching.sub_mixes.begin(), loop_.switching.sub_mixes.end(),
                            [id](const SubMix& m) { return m.id == id; });
    // A sub-mix absent from this tick's switching state isn't drawn, and its ring doesn't advance,
    // so its last picture stays the current one.
    if (mix == loop_.switching.sub_mixes.end()) continue;
    auto& target = next_target(t);
    const compose::SubMixInputs sub{mix->state, map_, width_, height_, loop_.switching.sub_mix_ids,
                                    centres};
    auto picture = picture_of(target, true);
    t.on_cpu = composer().draw_sub_mix(target, sub, {id, *t.newest}, picture);
    built.emplace_back(id, std::move(picture));
  }
  for (auto& [id, p] : built) map_.inputs[id] = std::move(p);
}

// The buses as the plan has them. A bus the plan reads in place is what its readers take; it is
// drawn too only for whoever watches its texture (or, where the GPU packs, an NV12 capture of
// it). The multiview need not wait for the bus to be drawn. Which buses were read in place.
std::array<bool, 2> Composition::compose_buses(std::uint64_t n, const compose::ProgramInputs& in,
                                               const gpu::BusTexture& program,
                                               const gpu::BusTexture& preview) {
  const auto slot = gpu::BusTexture::slot_for(n);
  // Null means that the bus has to be drawn, either because the plan doesn't read it in place or
  // because no picture fits.
  const std::array<const compose::Picture*, 2> sources{
      loop_.plan.program.in_place
          ? compose::program_in_place(in, width_, height_, loop_.plan.program.any_size)
          : nullptr,
      loop_.plan.preview.in_place
          ? compose::preview_in_place(in, width_, height_, loop_.plan.preview.any_size)
          : nullptr};
  const std::array<const gpu::BusTexture*, 2> buses{&program, &preview};
  const std::array<const TickPlan::Bus*, 2> plans{&loop_.plan.program, &loop_.plan.preview};
  // Both buses' pictures are settled before the first draw_bus, since the composer can read either
  // through its view and would otherwise find last tick's.
  for (std::size_t b = 0; b < 2; ++b) {
    const auto& target = buses[b]->slot(slot);
    buses_.picture[b] = sources[b] != nullptr ? *sources[b] : picture_of(target, true);
  }
  for (std::size_t b = 0; b < 2; ++b) {
    const bool readers_take_it = sources[b] == nullptr;
    buses_.drawn[b] = false;
    // A bus read in place with nothing planned is skipped. With no picture to read in place it is
    // drawn even if the plan says None, because its readers would have nothing to take.
    if (plans[b]->draw == TickPlan::Draw::None && !readers_take_it) continue;
    composer().draw_bus(static_cast<Bus>(b), *plans[b], buses[b]->slot(slot), in, readers_take_it);
  }
  // draw_bus may only have noted a bus for drawing with the other; this completes them before the
  // multiviews sample them.
  composer().finish_buses();
  return {sources[0] != nullptr, sources[1] != nullptr};
}

void Composition::compose_multiviews(const std::array<bool, 2>& in_place) {
  mv_buses_ = loop_.shared->multiview_buses.get();
  loop_.shared->inputs.read([&](const std::vector<InputPtr>& list) {
    // The list is kept between ticks, so the names are written over strings that already have
    // their storage. Ids and names are copied, and the lineup isn't held while the multiviews are
    // drawn.
    mv_inputs_.resize(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
      mv_inputs_[i].id = list[i]->id();
      mv_inputs_[i].name = list[i]->name();
    }
  });
  compose::MeterReadings meters;
  const bool want_meters = std::any_of(loop_.multiviews.begin(), loop_.multiviews.end(),
                                       [](const common::Multiview& m) { return m.meters; });
  // The audio is asked for a snapshot only if a multiview shows meters. If one does and there is
  // no audio, it gets empty readings rather than none.
  if (want_meters && loop_.audio) {
    const auto snap = loop_.audio->frame_snapshot();
    for (const auto& [id, p] : snap.inputs) meters.inputs[id] = {p.first, p.second};
    meters.master = {snap.master.first, snap.master.second};
  }
  loop_.shared->clocks.refresh(clocks_, clocks_seen_);
  // The two flags at the end go in as preview, then program, the reverse of the bus pictures. Both
  // are plain bools, so a swap would compile unnoticed.
  const compose::MultiviewInputs mv_in{mv_inputs_,
                                       loop_.switching.snapshot,
                                       map_,
                                       buses_[Bus::Program],
                                       buses_[Bus::Preview],
                                       want_meters ? &meters : nullptr,
                                       &clocks_,
                                       width_,
                                       height_,
                                       in_place[1],
                                       in_place[0]};
  multiviews_drawn_ = composer().draw_multiviews(mv_buses_, loop_.multiviews, mv_in);
}

// The texture name a capture packs.
unsigned Composition::capture_source(const common::OutputSource& source) const {
  // Valid once this tick has been drawn: the bus pictures, the multiview count and the rings'
  // newest slots are those draw left behind.
  const auto slot = gpu::BusTexture::slot_for(loop_.view.frame);
  const auto black = composer().black();
  // Premultiplied and packed without its alpha: a picture read in place packs as over black.
  if (std::holds_alternative<os::Program>(source)) return buses_[Bus::Program].group.texture;
  if (std::holds_alternative<os::Preview>(source)) return buses_[Bus::Preview].group.texture;
  if (const auto* mv = std::get_if<os::Multiview>(&source)) {
    // With two multiviews drawn, numbers 0 and 1 give their texture and 2 gives black, rather than
    // a slot holding an older picture.
    if (mv->number < multiviews_drawn_ && mv->number < mv_buses_.size())
      return mv_buses_[mv->number].slot(slot).texture.id();
    return black;
  }
  const auto id = std::get<os::Input>(source).input;
  for (auto& rt : loop_.inputs) {
    if (rt->shared->id() != id) continue;
    // The keyed picture goes before the converted one. An input with neither leaves the loop and
    // ends at black.
    if (const auto& keyed = rt->keyed[pair()]) return keyed->texture.id();
    if (const auto* p = rt->picture()) return p->picture().texture.id();
    break;
  }
  for (const auto* list : {&composite_targets_, &sub_mix_targets_})
    for (const auto& t : *list)
      if (t.shared->id() == id) return t.current() ? t.current()->texture.id() : black;
  return black;
}

void Composition::add(InputPtr input) {
  // Read before the input is moved into the target below.
  const bool mix = input->kind() == InputKind::SubMix;
  // A canvas without a size on record takes the house size of this moment.
  const auto size = loop_.shared->canvas_sizes.read([&](const auto& m) {
    const auto it = m.find(input->id());
    return it != m.end() ? it->second : Size{width_, height_};
  });
  BuiltTarget t{std::move(input), size.first, size.second, {}, {}, 0};
  // With a context, the first target is made here; the other two of the ring come when next_target
  // first reaches them.
  if (loop_.context) t.ring[0] = new_target_slot(t);
  (mix ? sub_mix_targets_ : composite_targets_).push_back(std::move(t));
}

Composition::TargetSlot Composition::new_target_slot(const BuiltTarget& t) const {
  const bool mix = t.shared->kind() == InputKind::SubMix;
  // Where the CPU may draw it, of the layout of its pictures in memory.
  return composed_target(composer().kept_format(), t.width, t.height,
                         mix ? "sub-mix" : "composite");
}

// The target this tick's picture of `t` is drawn into; published once the tick is drawn.
gpu::RenderTarget& Composition::next_target(BuiltTarget& t) {
  // The ring has three places: the first picture goes into 0, then 1, 2 and back to 0, as (2 + 1)
  // % 3 is 0.
  const unsigned next = t.newest ? (*t.newest + 1) % 3 : 0;
  auto& slot = t.ring[next];
  // A count above one means that someone else still holds this target, such as a reader of the
  // published picture. It keeps the old one and the ring gets a new one, so a picture isn't
  // overwritten while it is read.
  if (!slot || slot.use_count() > 1) slot = new_target_slot(t);
  t.newest = next;
  ++t.drawn;
  // A pointer into the target lists: publish must run before add, remove or clear changes those
  // lists.
  drawn_.push_back(&t);
  return *slot;
}

// The composites and sub-mixes drawn this tick go out with one fence after the tick's passes.
void Composition::publish() {
  if (drawn_.empty() && finished_.empty()) return;
  // Made after all of the tick's drawing, so one fence covers every picture sent out below.
  const auto fence = gpu::shared_fence(*loop_.context);
  for (auto& f : finished_) {
    auto& rt = *f.rt;
    std::optional<InputPicture> picture;
    if (f.target) {
      // The picture carries the target itself along with the texture name, which keeps the texture
      // alive for as long as a reader holds the picture.
      picture =
          InputPicture{f.target->texture.id(), f.width, f.height, ++rt.published, fence, f.target};
    } else if (rt.newest) {
      picture = Conversion::published(rt, fence);
    }
    // Remembered for the next ticks: once key and layers are gone, draw sees the flag and sends
    // the converted picture in place of the old composed one.
    rt.composed = f.target != nullptr;
    // After the swap the local holds the previous picture, which is let go at the end of the turn,
    // outside the update.
    if (picture) rt.shared->update_info([&](InputInfo& info) { std::swap(info.picture, picture); });
  }
  finished_.clear();
  for (auto* t : drawn_) {
    const auto& slot = t->ring[*t->newest];
    std::optional<InputPicture> picture =
        InputPicture{slot->texture.id(), t->width, t->height, t->drawn, fence, slot};
    t->shared->update_info([&](InputInfo& info) { std::swap(info.picture, picture); });
  }
  drawn_.clear();
}

void Composition::remove(std::uint64_t id) {
  // The test also acts: it withdraws the published picture of each target it matches, before that
  // target is erased.
  const auto same = [&](const BuiltTarget& t) {
    if (t.shared->id() != id) return false;
    unpublish_picture(*t.shared);
    return true;
  };
  std::erase_if(composite_targets_, same);
  std::erase_if(sub_mix_targets_, same);
  layered_.erase(id);
}

void Composition::clear() {
  for (const auto* list : {&composite_targets_, &sub_mix_targets_})
    for (const auto& t : *list) unpublish_picture(*t.shared);
  composite_targets_.clear();
  sub_mix_targets_.clear();
  layered_.clear();
  // The map and the bus pictures name textures of targets just let go, so they are emptied along
  // with them.
  map_ = compose::SourceMap{};
  buses_ = {};
  mv_buses_.clear();
}

// Appends to the list without clearing it, so the caller's own entries stay.
void Composition::plan_inputs(std::vector<PlanInput>& out) const {
  for (const auto* list : {&composite_targets_, &sub_mix_targets_})
    for (const auto& t : *list) {
      PlanInput in;
      in.id = t.shared->id();
      in.built = true;
      // How the last drawing went, since the plan is made before this tick's.
      in.in_memory = t.on_cpu;
      // Until a first picture exists the size stays at its default, which tells the plan that
      // there is nothing to show yet.
      if (t.current() != nullptr) {
        in.width = t.width;
        in.height = t.height;
      }
      out.push_back(in);
    }
}

}  // namespace qv::engine::render
