#pragma once
// A picture's pixel against a kit colour, within 3/255 on each channel (Qt tests).

#include <gtest/gtest.h>

#include <QColor>
#include <cmath>
#include <cstdlib>

#include "panels/kit/qt/kit_widgets.hpp"

namespace qv::ui::testing {

inline ::testing::AssertionResult near(QColor got, const Rgba& want) {
  const int d[] = {got.red() - int(std::lround(want[0] * 255)),
                   got.green() - int(std::lround(want[1] * 255)),
                   got.blue() - int(std::lround(want[2] * 255))};
  for (int x : d)
    if (std::abs(x) > 3)
      return ::testing::AssertionFailure() << "got " << got.name().toStdString() << " want "
                                           << shell::kit::qcolor(want).name().toStdString();
  return ::testing::AssertionSuccess();
}

}  // namespace qv::ui::testing
