#ifndef CTHREAD_H
#define CTHREAD_H

#include <QThread>

#include <atomic>
#include <functional>
#include <mutex>

// Calls a function over and over with a fixed pause after each call.
// m_interval and m_func are set by the owner before startLoop(). Host's
// thread only, the controller's that owns it, but for stopProcess() and the
// destructor; m_func runs in the loop's own thread.
class CThread : public QThread
{
    Q_OBJECT
public:
    explicit CThread(QObject* parent);
    // Raises the stop request and waits, without time limit, for the loop to
    // end. Safe from any thread but the loop's own.
    ~CThread() override;

    void startLoop();

public slots:
    // Asks the loop to end after the current call; does not wait.
    void stopProcess();

protected:
    void run() override;

public:
    std::atomic<bool> m_stop{false};
    // the mutex serialises the raising of m_stop by stopProcess() and the
    // destructor; it guards no data of its own, m_stop being atomic
    std::mutex m_mutex;
    int m_interval = 10;          // pause after each call, ms; below 2: 1 ms
    std::function<void()> m_func; // called on every pass
};

#endif // CTHREAD_H
