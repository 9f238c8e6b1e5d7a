/*
 * Runs a program through QProcess and gathers its two output streams in strings that only grow.
 * out() moves whatever has arrived into both, and err(), finished(), what() and mqttSummary() go
 * through it, so each works on the text up to its own call.
 */
#include "HostProcess.h"

#include <QRegularExpression>

#include <signal.h>

HostProcess::HostProcess(const QString& program, const QStringList& arguments)
{
    m_process.start(program, arguments);
}

HostProcess::~HostProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
}

QString HostProcess::out()
{
    m_out += QString::fromLocal8Bit(m_process.readAllStandardOutput());
    m_err += QString::fromLocal8Bit(m_process.readAllStandardError());
    return m_out;
}

QString HostProcess::err()
{
    out();
    return m_err;
}

bool HostProcess::finished(int ms, int code)
{
    // The result is ignored because it is also false for a process that had ended before; the
    // state below decides.
    m_process.waitForFinished(ms);
    out();
    // A crash leaves NotRunning too, so the exit status is tested as well.
    return m_process.state() == QProcess::NotRunning && m_process.exitStatus() == QProcess::NormalExit
           && m_process.exitCode() == code;
}

QByteArray HostProcess::what()
{
    // out() refills m_err before it is read here.
    return (out() + QStringLiteral("\nstderr:\n") + m_err).toLocal8Bit();
}

QList<qint64> HostProcess::mqttSummary()
{
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("(\\d+) results and error replies published, (\\d+) still queued, (\\d+) dropped"))
            .match(out());
    if (!match.hasMatch())
        return {};
    return {match.captured(1).toLongLong(), match.captured(2).toLongLong(), match.captured(3).toLongLong()};
}

bool HostProcess::signal(const QProcess& process, int number)
{
    const qint64 pid = process.processId();
    return process.state() != QProcess::NotRunning && pid > 0 && ::kill(pid_t(pid), number) == 0;
}
