#ifndef ZTTHREAD_H
#define ZTTHREAD_H

#include <QThread>

#include <atomic>
#include <functional>

class ztWakeSignal;

// Runs a work function in a loop: again at once while it reports work done
// (true), after an idle pause of at most 25 ms when it reports none (false);
// with a wake signal, a pause that follows work first spins briefly.
// Host's thread only: the controller constructs, starts, stops and deletes
// it there; the work function runs in the thread it starts.
class ztThread : public QThread
{
public:
    // wake, when given, may end an idle pause early; it stays the caller's
    // and must outlive the thread.
    ztThread(std::function<bool()> func, QObject* parent, ztWakeSignal* wake = nullptr);
    ~ztThread() override;

    // Starts the loop unless it is running (or still stopping).
    void startLoop();
    // Ends the loop and waits, without time limit, until it has ended. Not
    // from inside the work function.
    bool stopLoop();
    // Asks the loop to end after the current call and returns at once. A
    // pause on the wake signal ends at that signal's next wakeAll(), which
    // the owner gives once after asking all of its workers; a plain pause
    // runs out.
    void requestStop();
    // Waits at most ms milliseconds for the loop to end; true once it has.
    bool waitStopped(unsigned long ms);

protected:
    void run() override;

private:
    // afterWork: the work function has just done some work.
    void idlePause(bool afterWork);

    std::atomic<bool> m_run{false};
    std::atomic<bool> m_running{false};
    std::function<bool()> m_func;
    ztWakeSignal* m_wake;
};

#endif // ZTTHREAD_H
