/*
 * Runs each fake camera as a child process. The camera's number gives its place in the list, its
 * loopback address and its name, so kill() and restart() need an earlier start() that reached that
 * number.
 */
#include "BenchFakeGige.h"

#include <QThread>

#include <cstdio>

QString BenchFakeGige::address(int camera)
{
    return QStringLiteral("127.0.0.%1").arg(camera + 1);
}

BenchFakeGige::~BenchFakeGige()
{
    stop();
}

bool BenchFakeGige::start(int count)
{
    for (int c = 0; c < count; ++c) {
        // a fake serves the interface that has its address: the private
        // namespace's loopback gets one more address for each (it has 127.0.0.1)
        if (c > 0
            && QProcess::execute(QStringLiteral("ip"), {QStringLiteral("addr"), QStringLiteral("add"),
                                                        address(c) + QStringLiteral("/8"), QStringLiteral("dev"),
                                                        QStringLiteral("lo")})
                   != 0) {
            std::fprintf(stderr, "bench: cannot give the loopback interface %s\n", qPrintable(address(c)));
            return false;
        }
        // Added before launch(), which looks the process up by its number.
        m_fakes.emplace_back(new QProcess);
        if (!launch(c))
            return false;
    }
    // waitForStarted() tells only that the program runs, not that it answers on the network yet.
    QThread::msleep(500);
    return true;
}

bool BenchFakeGige::launch(int camera)
{
    QProcess& fake = *m_fakes[size_t(camera)];
    fake.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    fake.start(QStringLiteral("arv-fake-gv-camera-0.8"),
               {QStringLiteral("-i"), address(camera), QStringLiteral("-s"),
                QStringLiteral("GV%1").arg(camera + 1, 2, 10, QLatin1Char('0'))});
    if (fake.waitForStarted())
        return true;
    std::fprintf(stderr, "bench: cannot start arv-fake-gv-camera-0.8 (package aravis-tools)\n");
    return false;
}

void BenchFakeGige::kill(int camera)
{
    QProcess& fake = *m_fakes[size_t(camera)];
    fake.kill();
    // QProcess refuses to start while its program still runs, so restart() depends on this wait.
    fake.waitForFinished();
}

bool BenchFakeGige::restart(int camera)
{
    return launch(camera);
}

void BenchFakeGige::stop()
{
    for (const auto& fake : m_fakes) {
        fake->terminate();
        // Waits for the end before clear() destroys the objects, as destroying a running QProcess
        // kills its program.
        fake->waitForFinished();
    }
    m_fakes.clear();
}
