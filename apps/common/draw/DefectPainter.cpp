/*
 * Reads the defects out of a result map and draws a widened box around each. drawDefects() does
 * both on a colour copy of the image; a caller with a painter of its own passes the list from
 * defects() to paint() with its transform.
 */
#include "DefectPainter.h"

#include <QPainter>
#include <QPen>
#include <QVariantList>

#include <algorithm>
#include <cmath>

// A missing or unreadable number becomes 0, and any kind but "dark" counts as bright.
QList<DefectPainter::Defect> DefectPainter::defects(const QVariantMap& result)
{
    QList<Defect> found;
    for (const QVariant& entry : result.value(QStringLiteral("defects")).toList()) {
        const QVariantMap defect = entry.toMap();
        found.append(Defect{QRect(defect.value(QStringLiteral("x")).toInt(), defect.value(QStringLiteral("y")).toInt(),
                                  defect.value(QStringLiteral("width")).toInt(),
                                  defect.value(QStringLiteral("height")).toInt()),
                            defect.value(QStringLiteral("kind")).toString() == QLatin1String("dark")});
    }
    return found;
}

void DefectPainter::paint(QPainter& painter, const QList<Defect>& defects, int imageWidth, const QTransform& toDevice)
{
    // wide enough to be seen on the whole image scaled down to a screen
    const double scale = std::max(toDevice.m11(), 1e-6);
    // In device pixels, since the boxes are mapped before they are drawn.
    const double pen = std::max(2.0, imageWidth / 640 * scale);
    int margin = std::max(4, imageWidth / 160);
    // The margin is in image pixels: at a scale of 0.1 it becomes at least 40, which is 4 on the
    // device.
    if (scale < 1)
        margin = std::max(margin, int(std::ceil(4 / scale)));
    painter.save();
    painter.setBrush(Qt::NoBrush);
    for (const Defect& defect : defects) {
        painter.setPen(QPen(colour(defect.dark), pen));
        const QRect box = defect.box.adjusted(-margin, -margin, margin, margin);
        if (toDevice.isIdentity())
            painter.drawRect(box);
        else
            painter.drawRect(toDevice.mapRect(QRectF(box)));
    }
    painter.restore();
}

QImage DefectPainter::drawDefects(const QImage& display, const QVariantMap& result)
{
    // colour to draw in; also the one format that QPainter paints on whatever came in
    QImage image = display.convertToFormat(QImage::Format_RGB32);
    // QPainter cannot paint on a null image.
    if (image.isNull())
        return image;
    QPainter painter(&image);
    paint(painter, defects(result), image.width());
    return image;
}
