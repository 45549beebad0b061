#include "qv/common/labs.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "qv/common/dsp.hpp"

namespace {

namespace labs = qv::common::labs;

TEST(Labs, SwitchesStartOffAndGateTheirFeatures) {
  EXPECT_FALSE(labs::st2110_on());
  EXPECT_FALSE(labs::virtual_sets_on());
  EXPECT_EQ(labs::require_st2110(),
            std::unexpected("SMPTE ST 2110 is a Varek Labs feature: switch it on in Switcher "
                            "Settings → Varek Labs"));
  EXPECT_EQ(labs::require_virtual_sets(),
            std::unexpected("Virtual sets are a Varek Labs feature: switch them on in Switcher "
                            "Settings → Varek Labs"));

  labs::set_st2110(true);
  EXPECT_TRUE(labs::st2110_on());
  EXPECT_TRUE(labs::require_st2110());
  EXPECT_FALSE(labs::require_virtual_sets());  // the switches are independent

  labs::set_virtual_sets(true);
  EXPECT_TRUE(labs::require_virtual_sets());
  labs::set_st2110(false);
  EXPECT_FALSE(labs::require_st2110());
  EXPECT_TRUE(labs::virtual_sets_on());
  labs::set_virtual_sets(false);
}

TEST(Labs, AChangeOnAnotherThreadIsSeen) {
  std::thread([] { labs::set_st2110(true); }).join();
  EXPECT_TRUE(labs::st2110_on());
  labs::set_st2110(false);
}

using qv::common::BandKind;
using qv::common::Dsp;

TEST(Dsp, DefaultChainIsInactiveWithTheMixerDefaults) {
  Dsp d;
  EXPECT_FALSE(d.is_active());
  EXPECT_FALSE(d.hpf);
  EXPECT_FALSE(d.lpf);
  const std::pair<BandKind, float> bands[] = {{BandKind::LowShelf, 120.0f},
                                              {BandKind::Peak, 500.0f},
                                              {BandKind::Peak, 2500.0f},
                                              {BandKind::HighShelf, 8000.0f}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(d.eq[i].kind, bands[i].first) << i;
    EXPECT_EQ(d.eq[i].freq, bands[i].second) << i;
    EXPECT_EQ(d.eq[i].gain_db, 0.0f) << i;
  }
  EXPECT_EQ(d.eq[0].q, 0.7f);
  EXPECT_EQ(d.eq[1].q, 1.0f);
  EXPECT_EQ(d.eq[3].q, 0.7f);
  EXPECT_EQ(d.gate, (qv::common::Gate{false, -50, 40, 1, 80, 150}));
  EXPECT_EQ(d.comp, (qv::common::Compressor{false, -18, 3, 10, 150, 6, 0}));
  EXPECT_EQ(d.limiter, (qv::common::Limiter{false, -1, 60}));
}

TEST(Dsp, AnyStageSwitchedOnMakesItActive) {
  using Switch = void (*)(Dsp&);
  const std::pair<const char*, Switch> stages[] = {
      {"hpf", [](Dsp& d) { d.hpf = 80.0f; }},
      {"lpf", [](Dsp& d) { d.lpf = 12000.0f; }},
      {"band 1", [](Dsp& d) { d.eq[0].on = true; }},
      {"band 4", [](Dsp& d) { d.eq[3].on = true; }},
      {"gate", [](Dsp& d) { d.gate.on = true; }},
      {"comp", [](Dsp& d) { d.comp.on = true; }},
      {"limiter", [](Dsp& d) { d.limiter.on = true; }},
  };
  for (auto [name, on] : stages) {
    Dsp d;
    on(d);
    EXPECT_TRUE(d.is_active()) << name;
  }
  // Settings of a stage that is off do not count.
  Dsp d;
  d.eq[1].gain_db = 6;
  d.comp.ratio = 8;
  d.gate.threshold_db = -30;
  EXPECT_FALSE(d.is_active());
}

TEST(BusDef, DefaultAuxBuses) {
  auto buses = qv::common::BusDef::default_aux();
  ASSERT_EQ(buses.size(), 2u);
  EXPECT_EQ(buses[0].name, "Aux 1");
  EXPECT_EQ(buses[1].name, "Aux 2");
  for (const auto& b : buses) {
    EXPECT_TRUE(std::holds_alternative<qv::common::bus_kind::Sends>(b.kind));
    EXPECT_EQ(b.gain_db, 0.0f);
    EXPECT_FALSE(b.mute);
  }
}

}  // namespace
