/*
 * Draws one image through a transform made of two values, the zoom and the image point at the
 * view's centre. Fitting, wheel zoom, dragging and centring change these and ask for a repaint;
 * the inverted transform turns the cursor back into an image position. While the fitted flag is
 * set, a new image or a resize fits again; zooming, dragging or centring clears it until fit() is
 * called.
 */
#include "CZoomView.h"

#include "DisplayColour.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

CZoomView::CZoomView(QWidget* parent)
    : QWidget(parent)
{
    // Without tracking, Qt sends move events only while a button is held, and hovered() would tell
    // nothing on a plain hover.
    setMouseTracking(true);
    setMinimumSize(320, 240);
    setCursor(Qt::OpenHandCursor);
}

void CZoomView::setImage(const QImage& display, int pixelFormat, const QList<DefectPainter::Defect>& defects)
{
    m_display = display;
    m_pixelFormat = pixelFormat;
    m_colour = DisplayColour::toRgb32(display, pixelFormat);
    m_defects = defects;
    if (m_fitted)
        fit();
    update();
}

void CZoomView::fit()
{
    m_fitted = true;
    if (m_colour.isNull())
        return;
    // The smaller ratio lets both sides fit: a 2000×1000 image in a 1000×800 view gives min(0.5,
    // 0.8) = 0.5.
    m_zoom = std::min(double(width()) / m_colour.width(), double(height()) / m_colour.height());
    m_centre = QPointF(m_colour.width() / 2.0, m_colour.height() / 2.0);
    update();
}

void CZoomView::centreOn(const QPointF& imagePoint)
{
    m_fitted = false;
    m_centre = imagePoint;
    update();
}

QTransform CZoomView::imageToWidget() const
{
    // The last call acts on a point first: the centre moves to the origin, is scaled, then lands
    // in the middle of the widget.
    return QTransform::fromTranslate(width() / 2.0, height() / 2.0)
        .scale(m_zoom, m_zoom)
        .translate(-m_centre.x(), -m_centre.y());
}

void CZoomView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(32, 32, 32));
    if (m_colour.isNull())
        return;
    const QTransform toWidget = imageToWidget();
    painter.save();
    painter.setTransform(toWidget);
    // single pixels stay sharp squares when zoomed in
    painter.setRenderHint(QPainter::SmoothPixmapTransform, m_zoom < 1);
    painter.drawImage(0, 0, m_colour);
    painter.restore();
    DefectPainter::paint(painter, m_defects, m_colour.width(), toWidget);
}

void CZoomView::wheelEvent(QWheelEvent* event)
{
    const double steps = event->angleDelta().y() / 120.0;
    if (steps == 0 || m_colour.isNull())
        return;
    // the image point under the cursor stays under it
    const QPointF cursor = event->position();
    const QPointF before = imageToWidget().inverted().map(cursor);
    // Two notches zoom by 1.25² = 1.5625. At a limit the zoom stays as it is, so before equals
    // after and the centre does not move.
    m_zoom = std::clamp(m_zoom * std::pow(1.25, steps), 0.01, 64.0);
    const QPointF after = imageToWidget().inverted().map(cursor);
    m_centre += before - after;
    m_fitted = false;
    update();
    event->accept();
}

void CZoomView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_dragging = true;
    m_dragFrom = event->pos();
    setCursor(Qt::ClosedHandCursor);
}

void CZoomView::mouseMoveEvent(QMouseEvent* event)
{
    if (m_dragging) {
        // The drag is in widget pixels and the centre in image pixels: 10 pixels at zoom 2 move it
        // by 5.
        m_centre -= QPointF(event->pos() - m_dragFrom) / m_zoom;
        m_dragFrom = event->pos();
        m_fitted = false;
        update();
    }
    const QPointF at = imageToWidget().inverted().map(QPointF(event->pos()));
    // floor, since a cast alone would turn -0.3 into pixel 0 although the cursor is left of the
    // image.
    const int x = int(std::floor(at.x()));
    const int y = int(std::floor(at.y()));
    const QString value = DisplayColour::pixelText(m_display, m_pixelFormat, x, y);
    emit hovered(value.isEmpty() ? QString() : tr("x %1, y %2: %3").arg(x).arg(y).arg(value));
}

void CZoomView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        m_dragging = false;
        setCursor(Qt::OpenHandCursor);
    }
}

void CZoomView::resizeEvent(QResizeEvent*)
{
    if (m_fitted)
        fit();
}
