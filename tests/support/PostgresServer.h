#ifndef POSTGRESSERVER_H
#define POSTGRESSERVER_H

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A real PostgreSQL server (Debian's postgresql) for one test: a cluster of
// its own made by initdb in a temporary folder, its own configuration,
// listening on a free port of the loopback interface only, never the
// system's service. TCP clients prove a password (scram-sha-256); the
// test's own administration goes through a Unix socket in that folder.
// Stopped when the object goes, and the cluster deleted.
//
// PostgreSQL refuses to run as root: run as root (as CI does), the fixture
// gives the folder to Debian's "postgres" user and runs the server's
// programs as that user; otherwise as whoever runs the test.
//
// The test's thread only; the calls block while the server's programs run.
class PostgresServer
{
public:
    struct Options
    {
        // The role and database the program under test logs into, with a
        // random password (password(), passwordFile()).
        QString user = QStringLiteral("ztline");
        QString database = QStringLiteral("line");
        // fsync and full-page writes as a plant's server has them (a
        // benchmark); off by default, since a test only ever stops or kills
        // the server's processes, never the machine, and flushing would
        // only slow it under load.
        bool durable = false;
    };

    PostgresServer();
    explicit PostgresServer(const Options& options);
    ~PostgresServer();
    PostgresServer(const PostgresServer&) = delete;
    PostgresServer& operator=(const PostgresServer&) = delete;

    // Where the server's programs are; empty when not installed.
    static QString binDir();

    // Makes the cluster and its role and database the first time, then
    // starts the server (again on the same port after stop() or kill())
    // and waits until it takes connections; false with the reason in error().
    bool start();
    // A fast shutdown: clients disconnected, everything committed kept.
    bool stop();
    // An immediate shutdown, as a crash: no checkpoint; the next start
    // recovers from the write-ahead log.
    bool kill();
    bool isRunning() const { return m_running; }

    int port() const { return m_port; }
    // postgresql://user@127.0.0.1:port/database, without the password.
    QString url() const;
    const QString& password() const { return m_password; }
    // A file of the password alone, readable by its owner only.
    QString passwordFile() const;
    const Options& options() const { return m_options; }

    // Runs SQL as the cluster's superuser through the Unix socket, in
    // database (the options' one when empty); what psql printed, one row
    // per line and '|' between columns, in *output. False with the reason
    // in error().
    bool sql(const QString& statement, QString* output = nullptr, const QString& database = QString());
    // The single value a query returns, or an empty string on failure.
    QString value(const QString& query);

    QString error() const { return m_error; }
    // What the server logged so far.
    QString log() const;

private:
    bool initialise();
    bool writeConfiguration();
    bool pgCtl(const QStringList& arguments, int timeoutMs);
    // Runs one of the server's programs as the server's user; its output in *output.
    bool run(const QString& program, const QStringList& arguments, int timeoutMs, QByteArray* output = nullptr);
    bool giveToServerUser(const QString& path);
    QString dataDir() const;

    const Options m_options;
    QTemporaryDir m_dir;
    QString m_password;
    int m_port = 0;
    bool m_initialised = false;
    bool m_running = false;
    QString m_error;
};

#endif // POSTGRESSERVER_H
