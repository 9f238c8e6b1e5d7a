#ifndef HOSTPROCESS_H
#define HOSTPROCESS_H

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

// A host of apps/ (zthost, ztviewer) run as a process, as a station's user
// runs it, with its output read as it comes. Killed if it still runs when the
// object goes.
//
// The test's thread only.
class HostProcess
{
public:
    HostProcess(const QString& program, const QStringList& arguments);
    ~HostProcess();
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    // Everything it printed on stdout so far.
    QString out();
    // The same of stderr.
    QString err();
    // Waits up to ms for the end; true for a clean exit with code.
    bool finished(int ms = 120000, int code = 0);
    // stdout and stderr, for a failure's message.
    QByteArray what();
    qint64 pid() const { return m_process.processId(); }
    // Sends the signal while it runs; false once it has ended.
    bool signal(int number) const { return signal(m_process, number); }
    // The same for any process: QProcess says pid 0 for one that ended, and
    // kill(0, …) would signal the test's whole process group.
    static bool signal(const QProcess& process, int number);
    // The figures of the summary's mqtt line: published, queued, dropped;
    // empty without that line.
    QList<qint64> mqttSummary();

private:
    QProcess m_process;
    QString m_out;
    QString m_err;
};

#endif // HOSTPROCESS_H
