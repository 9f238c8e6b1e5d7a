#ifndef CSIGNALWATCHER_H
#define CSIGNALWATCHER_H

#include <QObject>

class QSocketNotifier;

// Turns SIGINT (Ctrl+C) and SIGTERM into a Qt signal in the host's thread: the
// handler only writes the signal's number into a pipe, whose other end the
// event loop watches. A handler may do little else safely.
//
// A second signal of the same kind ends the process the usual way, for a stop
// that hangs. One watcher per process; host's thread only (the handler runs
// in whichever thread the signal lands on).
class CSignalWatcher : public QObject
{
    Q_OBJECT
public:
    explicit CSignalWatcher(QObject* parent = nullptr);
    ~CSignalWatcher() override;

signals:
    void stopRequested(int signalNumber);

private:
    static void handle(int signalNumber);
    void readPipe();

    QSocketNotifier* m_notifier = nullptr;
};

#endif // CSIGNALWATCHER_H
