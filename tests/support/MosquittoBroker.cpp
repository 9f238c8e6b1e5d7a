/*
 * Writes a Mosquitto configuration, with a password file and certificates where the options ask
 * for them, into a temporary folder and runs the broker on it as a child process. start() prepares
 * the folder if that has not been done, launches the program and polls the port until it takes a
 * connection. stop() ends the process but leaves the folder and the port number, so a later
 * start() brings the broker back at the same address with the same files.
 */
#include "MosquittoBroker.h"

#include "LoopbackPort.h"
#include "ServerProcess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QtTest>

#include <algorithm>

#include <pwd.h>
#include <unistd.h>

namespace {

const char* const Broker = "/usr/sbin/mosquitto";

// Mosquitto started as root changes to the user "mosquitto", who cannot read
// the test's private folder; naming the user we are keeps it as it is.
QString currentUser()
{
    // getpwuid() gives null for a user id without a passwd entry, as can happen in a container.
    const passwd* entry = getpwuid(getuid());
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QStringLiteral("root");
}

} // namespace

MosquittoBroker::MosquittoBroker()
    : MosquittoBroker(Options())
{
}

MosquittoBroker::MosquittoBroker(const Options& options)
    : m_options(options)
{
    // Messages on stderr land in the same log as those that log_dest sends to stdout.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
}

MosquittoBroker::~MosquittoBroker()
{
    stop();
}

QString MosquittoBroker::url() const
{
    // The port is 0 until prepare() has picked one, so take the URL after that.
    return m_options.tls ? QStringLiteral("mqtts://localhost:%1").arg(m_port)
                         : QStringLiteral("mqtt://127.0.0.1:%1").arg(m_port);
}

QString MosquittoBroker::caFile() const
{
    return m_dir.filePath(QStringLiteral("ca.crt"));
}

QString MosquittoBroker::otherCaFile() const
{
    return m_dir.filePath(QStringLiteral("other-ca.crt"));
}

QString MosquittoBroker::log()
{
    // readAll() hands out each byte once, so the output is added to m_log and a second call still
    // returns the earlier lines.
    if (m_process.state() != QProcess::NotRunning)
        m_log += m_process.readAll();
    return QString::fromLocal8Bit(m_log);
}

bool MosquittoBroker::isRunning() const
{
    return m_process.state() == QProcess::Running;
}

bool MosquittoBroker::start()
{
    // Preparing again on a restart would pick another port, and clients already pointed at the old
    // one would not find the broker.
    if (!m_prepared && !prepare())
        return false;
    m_process.start(QString::fromLatin1(Broker), {QStringLiteral("-c"), m_dir.filePath(QStringLiteral("mosquitto.conf"))});
    // This only tells that the program was launched; it may not listen yet, hence the wait that
    // follows.
    if (!m_process.waitForStarted(10000)) {
        m_error = QStringLiteral("cannot start %1: %2").arg(QLatin1String(Broker), m_process.errorString());
        return false;
    }
    return waitUntilListening();
}

void MosquittoBroker::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    ServerProcess::stop(m_process);
    // Picks up the output still unread, such as the lines logged while shutting down, since log()
    // reads nothing from an ended process.
    m_log += m_process.readAll();
}

bool MosquittoBroker::prepare()
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    m_port = LoopbackPort::free();
    if (m_port == 0) {
        m_error = QStringLiteral("no free loopback port");
        return false;
    }
    QStringList config{
        QStringLiteral("user %1").arg(currentUser()),
        QStringLiteral("listener %1 127.0.0.1").arg(m_port),
        QStringLiteral("allow_anonymous %1").arg(m_options.users.isEmpty() ? "true" : "false"),
        QStringLiteral("log_dest stdout"),
        QStringLiteral("log_type error"),
        QStringLiteral("log_type warning"),
        QStringLiteral("log_type notice"),
        QStringLiteral("log_type information"),
    };
    // With 0 no line is written and Mosquitto's default holds; 500 is written as it is; -1 becomes
    // 0, which Mosquitto takes as no limit.
    if (m_options.maxQueuedMessages != 0)
        config << QStringLiteral("max_queued_messages %1").arg(std::max(0, m_options.maxQueuedMessages));
    if (m_options.persistent) {
        // The state goes into the object's own folder, which outlives stop() but is removed with
        // the object.
        config << QStringLiteral("persistence true")
               << QStringLiteral("persistence_location %1/").arg(m_dir.path());
    }
    if (!m_options.users.isEmpty()) {
        // plain "user:password" lines, hashed in place by mosquitto_passwd
        QFile file(m_dir.filePath(QStringLiteral("passwords")));
        if (!file.open(QIODevice::WriteOnly))
            return false;
        for (const auto& user : m_options.users)
            file.write((user.first + QLatin1Char(':') + user.second + QLatin1Char('\n')).toUtf8());
        // Closing flushes the lines to disk before mosquitto_passwd, a separate process, rewrites
        // the file.
        file.close();
        if (!run(QStringLiteral("mosquitto_passwd"), {QStringLiteral("-U"), file.fileName()}))
            return false;
        config << QStringLiteral("password_file %1").arg(file.fileName());
    }
    if (m_options.tls) {
        if (!makeCertificates())
            return false;
        config << QStringLiteral("cafile %1").arg(caFile())
               << QStringLiteral("certfile %1").arg(m_dir.filePath(QStringLiteral("server.crt")))
               << QStringLiteral("keyfile %1").arg(m_dir.filePath(QStringLiteral("server.key")));
    }
    QFile file(m_dir.filePath(QStringLiteral("mosquitto.conf")));
    if (!file.open(QIODevice::WriteOnly) || file.write((config.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8()) < 0) {
        m_error = QStringLiteral("cannot write %1").arg(file.fileName());
        return false;
    }
    // Set last, so that after a failure the next start() goes through the whole preparation again.
    m_prepared = true;
    return true;
}

bool MosquittoBroker::makeCertificates()
{
    const QString d = m_dir.path() + QLatin1Char('/');
    // Shared by all three key pairs: a new P-256 key, left unencrypted by -nodes so that neither
    // openssl nor the broker asks for a passphrase.
    const QStringList key{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                          QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    QFile extensions(d + QStringLiteral("server.ext"));
    if (!extensions.open(QIODevice::WriteOnly)
        || extensions.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n") < 0)
        return false;
    extensions.close();
    // Two self-signed authorities; the second signs nothing here, so a client that trusts only
    // that one has to refuse the broker.
    for (const QString& ca : {QStringLiteral("ca"), QStringLiteral("other-ca")}) {
        if (!run(QStringLiteral("openssl"),
                 QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + key
                     + QStringList{QStringLiteral("-keyout"), d + ca + QStringLiteral(".key"), QStringLiteral("-out"),
                                   d + ca + QStringLiteral(".crt"), QStringLiteral("-days"), QStringLiteral("2"),
                                   QStringLiteral("-subj"), QStringLiteral("/CN=zt test ") + ca}))
            return false;
    }
    // The server's key and request come first, then ca signs the request; && skips the signing
    // when the request failed.
    return run(QStringLiteral("openssl"),
               QStringList{QStringLiteral("req")} + key
                   + QStringList{QStringLiteral("-keyout"), d + QStringLiteral("server.key"), QStringLiteral("-out"),
                                 d + QStringLiteral("server.csr"), QStringLiteral("-subj"), QStringLiteral("/CN=localhost")})
           && run(QStringLiteral("openssl"),
                  {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), d + QStringLiteral("server.csr"),
                   QStringLiteral("-CA"), caFile(), QStringLiteral("-CAkey"), d + QStringLiteral("ca.key"),
                   QStringLiteral("-CAcreateserial"), QStringLiteral("-out"), d + QStringLiteral("server.crt"),
                   QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"), extensions.fileName()});
}

bool MosquittoBroker::run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // waitForFinished() is false both when the program could not be started and when it still runs
    // after 30 s; in the second case the local QProcess kills it on leaving the function.
    if (process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        return true;
    m_error = QStringLiteral("%1 %2 failed: %3 %4")
                  .arg(program, arguments.join(QLatin1Char(' ')), process.errorString(),
                       QString::fromLocal8Bit(process.readAll()));
    return false;
}

bool MosquittoBroker::waitUntilListening()
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 10000) {
        // Checked in each round so that a broker that quits, for example over its configuration,
        // is reported at once and not after the full 10 s.
        if (m_process.state() != QProcess::Running) {
            m_error = QStringLiteral("mosquitto ended: ") + log();
            return false;
        }
        if (LoopbackPort::accepts(m_port))
            return true;
        // Unlike a plain sleep, qWait() runs the event loop, through which m_process learns that
        // the broker has ended.
        QTest::qWait(20);
    }
    m_error = QStringLiteral("mosquitto does not listen on port %1 after 10 s: %2").arg(m_port).arg(log());
    return false;
}
