#ifndef CTILECANVAS_H
#define CTILECANVAS_H

#include <QImage>
#include <QTransform>
#include <QWidget>

#include <cstdint>

class CCameraFeed;

// A tile's picture: the feed's shown image scaled to fit (aspect kept), its
// defect boxes over it, and an OK/NG badge. It paints only when the window
// asks (at most at screen rate, when the shown frame changed), and converts
// and scales each shown image once.
//
// Host's thread only. The feed is the session's and outlives the canvas.
class CTileCanvas : public QWidget
{
    Q_OBJECT
public:
    explicit CTileCanvas(CCameraFeed* feed, QWidget* parent = nullptr);

    // Image pixels to the canvas's, for the image shown now.
    QTransform imageToWidget() const;
    QSize sizeHint() const override { return QSize(480, 300); }

signals:
    void doubleClicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    // The shown image in colour, scaled to the canvas; remade when either changes.
    void refreshScaled();

    CCameraFeed* const m_feed;
    QImage m_scaled;
    qint64 m_scaledKey = -1; // of the display scaled last
    QSize m_scaledFor;
};

#endif // CTILECANVAS_H
