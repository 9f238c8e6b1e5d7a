#ifndef CCAMERATILE_H
#define CCAMERATILE_H

#include "ICoreCtrl.h"

#include <QFrame>
#include <QString>

#include <cstdint>

class CCameraFeed;
class CTileCanvas;
class CViewerSession;
class QLabel;
class QPushButton;
class QSpinBox;

// One camera's tile: its picture (CTileCanvas), its state and counts, the
// queued commands, exposure and gain, its settings, a snapshot and its
// record button (CViewerSession::setRecording). The state
// shown is the library's, read back when a command's outcome arrives, never
// the button pressed; a failed command or a refused parameter shows the
// camera's last message in the tile. A camera that did not reach Running at
// the start shows why (its cause, not the later consequences) until a
// command is given to it.
//
// Host's thread only. The session, its feed and its controller outlive
// the tile.
class CCameraTile : public QFrame
{
    Q_OBJECT
public:
    CCameraTile(CCameraFeed* feed, CViewerSession* session, QWidget* parent = nullptr);

    CCameraFeed* feed() const { return m_feed; }
    CTileCanvas* canvas() const { return m_canvas; }
    // The state and the counts, as they are now.
    void refreshStatus();
    // The line under the picture: the last failure or notice.
    QString notice() const;
    // Saves the shown image with its boxes into snapshots/ of the working
    // directory; the file's path, or empty with the reason in the notice.
    QString saveSnapshot();

signals:
    void inspectRequested(CCameraFeed* feed);

private:
    // Queues a command of the camera's, which its feed is told of first.
    void command(bool (ICoreCtrl::*queue)(const QString&), const QString& key);
    void showNotice(const QString& text, bool failure);
    // What was logged about the camera since mark (a messageCount() of its
    // feed, taken with the messages drained), or that nothing was.
    int64_t markMessages();
    QString reasonSince(int64_t mark);
    using Setter = bool (ICoreCtrl::*)(const QString&, const int*);
    using Getter = bool (ICoreCtrl::*)(const QString&, int*);

    void setExposure();
    void setGain();
    // Sets the box's value through set, reads it back through get, and says
    // in the notice when the camera did not take it; the box then shows
    // what the camera keeps.
    void applyParameter(const QString& name, QSpinBox* box, Setter set, Getter get);
    void readParameters();
    void editSettings();

    CCameraFeed* const m_feed;
    CViewerSession* const m_session;
    ICoreCtrl* const m_core;
    CTileCanvas* m_canvas = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_state = nullptr;
    QLabel* m_counts = nullptr;
    QLabel* m_notice = nullptr;
    QSpinBox* m_exposure = nullptr;
    QSpinBox* m_gain = nullptr;
    QPushButton* m_record = nullptr; // checked while the camera is recorded
};

#endif // CCAMERATILE_H
