/*
 * Paints a camera's shown frame, fitted to the widget, with its defect boxes and a verdict badge.
 * paintEvent() first has refreshScaled() bring the cached picture up to date, then draws picture,
 * boxes and badge in that order. imageToWidget() places both the picture and the boxes, so its fit
 * has to stay the same as the one in refreshScaled(), or the boxes drift off the defects.
 */
#include "CTileCanvas.h"

#include "CCameraFeed.h"
#include "DefectPainter.h"
#include "DisplayColour.h"

#include <QMouseEvent>
#include <QPainter>

CTileCanvas::CTileCanvas(CCameraFeed* feed, QWidget* parent)
    : QWidget(parent)
    , m_feed(feed)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setMinimumSize(160, 100);
    // paintEvent() fills the whole rectangle itself, so Qt need not erase the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

QTransform CTileCanvas::imageToWidget() const
{
    const QSize image = m_feed->shown().display.size();
    if (image.isEmpty())
        return QTransform();
    // A 2000×1000 image in a 480×300 canvas is fitted to 480×240: the scale is 0.24 and the offset
    // (0, 30), so image point (1000, 500) lands on (240, 150).
    const QSize fitted = image.scaled(size(), Qt::KeepAspectRatio);
    const double scale = double(fitted.width()) / image.width();
    return QTransform::fromTranslate((width() - fitted.width()) / 2, (height() - fitted.height()) / 2)
        .scale(scale, scale);
}

void CTileCanvas::refreshScaled()
{
    const ShownFrame& shown = m_feed->shown();
    if (shown.display.cacheKey() == m_scaledKey && size() == m_scaledFor)
        return;
    // Key and size are noted before the conversion, so an image that yields no picture is not
    // converted again at each repaint.
    m_scaledKey = shown.display.cacheKey();
    m_scaledFor = size();
    const QImage colour = DisplayColour::toRgb32(shown.display, m_feed->record().format);
    m_scaled = colour.isNull() ? QImage()
                               : colour.scaled(size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

void CTileCanvas::paintEvent(QPaintEvent*)
{
    refreshScaled();
    QPainter painter(this);
    painter.fillRect(rect(), QColor(32, 32, 32));
    const ShownFrame& shown = m_feed->shown();
    if (m_scaled.isNull()) {
        painter.setPen(QColor(200, 200, 200));
        painter.drawText(rect(), Qt::AlignCenter,
                         shown.display.isNull() ? tr("no image yet") : tr("pixel format %1 cannot be shown")
                                                                             .arg(m_feed->record().format));
        return;
    }
    const QTransform toWidget = imageToWidget();
    painter.drawImage(toWidget.map(QPoint(0, 0)), m_scaled);
    // The boxes are in image pixels; toWidget brings them onto the scaled picture.
    if (shown.hasResult)
        DefectPainter::paint(painter, DefectPainter::defects(shown.result), shown.display.width(), toWidget);

    // the badge: the verdict of the shown image, grey while its result is out
    const bool ng = shown.result.value(QStringLiteral("verdict")).toString() == QLatin1String("NG")
                    || shown.result.contains(QStringLiteral("ui_error"));
    const QString text = !shown.hasResult ? tr("…") : ng ? tr("NG") : tr("OK");
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(18);
    painter.setFont(font);
    // Leaves 6 pixels at the top and right: in a canvas 480 wide the badge spans x 422 to 474.
    const QRect badge(width() - 58, 6, 52, 28);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(!shown.hasResult ? QColor(110, 110, 110) : ng ? QColor(200, 30, 30) : QColor(30, 150, 60));
    painter.drawRoundedRect(badge, 6, 6);
    painter.setPen(Qt::white);
    painter.drawText(badge, Qt::AlignCenter, text);
}

void CTileCanvas::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        emit doubleClicked();
}
