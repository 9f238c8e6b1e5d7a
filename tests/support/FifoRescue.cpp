#include "FifoRescue.h"

#include <QFile>

#include <chrono>

#include <fcntl.h>
#include <unistd.h>

FifoRescue::FifoRescue(const QString& fifoPath)
    : m_path(QFile::encodeName(fifoPath))
{
    m_thread = std::thread([this] {
        for (int i = 0; i < 300 && !m_done.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // every time: a reader that came late, after this thread's first look, would wait forever
        while (!m_done.load()) {
            const int fd = ::open(m_path.constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
}

FifoRescue::~FifoRescue()
{
    m_done.store(true);
    m_thread.join();
}
