#ifndef CDETAILDIALOG_H
#define CDETAILDIALOG_H

#include "CCameraFeed.h"
#include "DefectPainter.h"

#include <QDialog>

class CZoomView;
class QLabel;
class QListWidget;

// A camera's shown image at full size, held still to be looked at: zoom,
// pan, the pixel under the cursor, and the defects of its result (a click
// centres one). "Newest" takes the camera's image shown now.
//
// Host's thread only. The feed is the session's and outlives the dialog.
class CDetailDialog : public QDialog
{
    Q_OBJECT
public:
    explicit CDetailDialog(CCameraFeed* feed, QWidget* parent = nullptr);

    CZoomView* view() const { return m_view; }
    QListWidget* defectList() const { return m_defects; }
    const ShownFrame& frame() const { return m_frame; }
    // Takes the feed's shown frame.
    void takeNewest();

private:
    CCameraFeed* const m_feed;
    ShownFrame m_frame;
    QList<DefectPainter::Defect> m_defectBoxes;
    CZoomView* m_view = nullptr;
    QListWidget* m_defects = nullptr;
    QLabel* m_pixel = nullptr;
    QLabel* m_caption = nullptr;
};

#endif // CDETAILDIALOG_H
