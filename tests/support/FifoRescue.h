#ifndef FIFORESCUE_H
#define FIFORESCUE_H

#include <QByteArray>
#include <QString>

#include <atomic>
#include <thread>

// For tests that put a FIFO where a file is read: should the code under test
// open it anyway and wait for a writer, this object comes as that writer
// after a few seconds and ends the wait with end of file, so the fault shows
// as a failed check instead of a test that never ends.
class FifoRescue
{
public:
    explicit FifoRescue(const QString& fifoPath);
    ~FifoRescue();
    FifoRescue(const FifoRescue&) = delete;
    FifoRescue& operator=(const FifoRescue&) = delete;

private:
    QByteArray m_path;
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

#endif // FIFORESCUE_H
