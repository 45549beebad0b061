/*
 * Paints a list of primitives with QPainter, and wraps this in a widget that asks its function for
 * a fresh list on each paint. paint_drawing visits the primitives in list order, so later ones
 * cover earlier ones. The branches share one painter, whose pen, brush and font carry over from
 * one primitive to the next, so each branch sets what its own call uses.
 */
#include "panels/kit/qt/drawing_widget.hpp"

#include <QPainter>
#include <QPainterPath>

#include "panels/kit/qt/kit_widgets.hpp"
#include "qv/common/overloaded.hpp"

namespace qv::ui::shell {

namespace {

QColor colour(const draw::Rgba& c) { return QColor::fromRgbF(c.r, c.g, c.b, c.a); }

QPen pen(const draw::Rgba& c, float width) {
  QPen p(colour(c), width);
  // Flat caps end a line exactly at its end points; Qt's default square cap would lengthen it by
  // half the width at both ends.
  p.setCapStyle(Qt::FlatCap);
  return p;
}

}  // namespace

void paint_drawing(QPainter& p, const draw::Drawing& drawing) {
  // Paired with the restore at the end, so the caller gets its pen, brush, font and render hints
  // back.
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  for (const auto& prim : drawing) {
    std::visit(common::Overloaded{
                   [&](const draw::FillRect& r) {
                     p.fillRect(QRectF(r.x, r.y, r.w, r.h), colour(r.colour));
                   },
                   [&](const draw::StrokeRect& r) {
                     p.setPen(pen(r.colour, r.width));
                     // Without this, the brush left by an earlier filled circle or triangle would
                     // fill the outline.
                     p.setBrush(Qt::NoBrush);
                     p.drawRect(QRectF(r.x, r.y, r.w, r.h));
                   },
                   [&](const draw::Line& l) {
                     p.setPen(pen(l.colour, l.width));
                     p.drawLine(QPointF(l.x0, l.y0), QPointF(l.x1, l.y1));
                   },
                   [&](const draw::FillCircle& c) {
                     p.setPen(Qt::NoPen);
                     p.setBrush(colour(c.colour));
                     p.drawEllipse(QPointF(c.cx, c.cy), c.r, c.r);
                   },
                   [&](const draw::StrokeCircle& c) {
                     p.setPen(pen(c.colour, c.width));
                     p.setBrush(Qt::NoBrush);
                     p.drawEllipse(QPointF(c.cx, c.cy), c.r, c.r);
                   },
                   [&](const draw::Polyline& l) {
                     // Guards the access to points[0] and skips a single point. The return leaves
                     // only this lambda, so the following primitives are still painted.
                     if (l.points.size() < 2) return;
                     QPainterPath path(QPointF(l.points[0].first, l.points[0].second));
                     for (std::size_t i = 1; i < l.points.size(); ++i)
                       path.lineTo(l.points[i].first, l.points[i].second);
                     p.setPen(pen(l.colour, l.width));
                     p.setBrush(Qt::NoBrush);
                     // Drawn as one path, so that the segments are joined at their corners and a
                     // translucent colour does not double up there.
                     p.drawPath(path);
                   },
                   [&](const draw::FillTriangle& t) {
                     const QPointF pts[] = {{t.x0, t.y0}, {t.x1, t.y1}, {t.x2, t.y2}};
                     p.setPen(Qt::NoPen);
                     p.setBrush(colour(t.colour));
                     p.drawPolygon(pts, 3);
                   },
                   [&](const draw::Text& t) {
                     p.setFont(kit::font({t.size, widgets::Font::Default}));
                     p.setPen(colour(t.colour));
                     const QFontMetricsF m(p.font());
                     // drawText takes the baseline, while the primitive gives the top edge, so the
                     // ascent is added: y = 10 with an ascent of 12 puts the baseline at 22.
                     p.drawText(QPointF(t.x, t.y + m.ascent()), kit::qs(t.text));
                   },
               },
               prim);
  }
  p.restore();
}

// The function is kept for the widget's lifetime and runs again on each paint, so whatever it
// refers to must live as long as the widget.
DrawingWidget::DrawingWidget(Make make, QWidget* parent)
    : QWidget(parent), make_(std::move(make)) {}

void DrawingWidget::paintEvent(QPaintEvent*) {
  // Calling an empty std::function would throw, so a widget without one paints nothing.
  if (!make_) return;
  QPainter p(this);
  paint_drawing(p, make_(float(width()), float(height())));
}

}  // namespace qv::ui::shell
