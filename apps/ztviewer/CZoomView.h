#ifndef CZOOMVIEW_H
#define CZOOMVIEW_H

#include "DefectPainter.h"

#include <QImage>
#include <QPointF>
#include <QTransform>
#include <QWidget>

// One image at any zoom: the wheel zooms about the cursor, dragging pans,
// and hovered() tells the pixel under the cursor and its value as the camera
// sent it. The defect boxes stay drawn over the image.
//
// Host's thread only; it keeps its own copy of what it shows.
class CZoomView : public QWidget
{
    Q_OBJECT
public:
    explicit CZoomView(QWidget* parent = nullptr);

    // display: as the library delivered it, in pixelFormat.
    void setImage(const QImage& display, int pixelFormat, const QList<DefectPainter::Defect>& defects);
    // Puts the image point at the centre of the view.
    void centreOn(const QPointF& imagePoint);
    // The whole image in the view.
    void fit();
    double zoom() const { return m_zoom; }
    QTransform imageToWidget() const;
    QSize sizeHint() const override { return QSize(1100, 750); }

signals:
    // "x 12, y 34: 128", or empty off the image.
    void hovered(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QImage m_display;
    QImage m_colour;
    int m_pixelFormat = 0;
    QList<DefectPainter::Defect> m_defects;
    double m_zoom = 1;
    QPointF m_centre; // the image point at the view's centre
    bool m_fitted = true;
    bool m_dragging = false;
    QPoint m_dragFrom;
};

#endif // CZOOMVIEW_H
