#ifndef DEFECTPAINTER_H
#define DEFECTPAINTER_H

#include <QColor>
#include <QImage>
#include <QList>
#include <QRect>
#include <QTransform>
#include <QVariantMap>

class QPainter;

// Draws the defects a result reports ("defects": a list of {"x", "y",
// "width", "height", "kind"}) as boxes: dark defects in red, bright ones in
// blue, some way outside the bounding box so that the defect stays visible.
//
// Any thread; it keeps nothing.
namespace DefectPainter {

// A value: one thread at a time.
struct Defect
{
    QRect box; // in image pixels, as the algorithm reported it
    bool dark = false;
};

QList<Defect> defects(const QVariantMap& result);
inline QColor colour(bool dark) { return dark ? QColor(255, 0, 0) : QColor(0, 96, 255); }

// The boxes, onto painter, of an image imageWidth pixels wide that
// toDevice maps onto the painter's device; the boxes keep a visible size
// however far the image is scaled down.
void paint(QPainter& painter, const QList<Defect>& defects, int imageWidth,
           const QTransform& toDevice = QTransform());
// The display image in colour with the result's defects boxed.
QImage drawDefects(const QImage& display, const QVariantMap& result);

} // namespace DefectPainter

#endif // DEFECTPAINTER_H
