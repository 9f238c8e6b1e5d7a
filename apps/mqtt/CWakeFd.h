#ifndef CWAKEFD_H
#define CWAKEFD_H

#include <QObject>

class QSocketNotifier;

// Wakes the thread the object lives in from any other thread, with nothing
// attached: the data the waker leaves stays behind its own mutex, and the
// woken thread takes it from there. An eventfd watched by the event loop, so
// a wake-up costs one write and any number of them before the loop gets round
// to it make one rung(). Host's thread only (the thread it lives in), but for
// ring().
class CWakeFd : public QObject
{
    Q_OBJECT
public:
    explicit CWakeFd(QObject* parent = nullptr);
    ~CWakeFd() override;

    // False when no eventfd could be had (the reason is logged).
    bool isValid() const { return m_fd >= 0; }
    // Any thread.
    void ring();

signals:
    // In the object's thread.
    void rung();

private:
    void take();

    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
};

#endif // CWAKEFD_H
