/*
 * Sets up and drives a throwaway PostgreSQL cluster through its own command-line programs. The
 * first start() runs initialise(), then picks a port, writes the configuration and starts the
 * server, and last creates the role and database through sql(). Later starts reuse the cluster and
 * the port. The server's programs and psql all go through run(), which waits for them and puts the
 * reason for a failure in m_error. m_initialised and m_running record how far the cluster has got.
 */
#include "PostgresServer.h"

#include "LoopbackPort.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <pwd.h>
#include <unistd.h>

namespace {

const char* const BinDir = "/usr/lib/postgresql/15/bin";
const char* const ServerUser = "postgres";
const char* const Superuser = "ztadmin";

bool asRoot()
{
    return geteuid() == 0;
}

QString randomPassword()
{
    // hex only: nothing a connection string or SQL literal would need to escape
    QString text;
    // Padding keeps leading zeros, so the length is fixed: 255 becomes "00000000000000ff", and
    // three such parts make 48 characters.
    for (int i = 0; i < 3; ++i)
        text += QString::number(QRandomGenerator::system()->generate64(), 16).rightJustified(16, QLatin1Char('0'));
    return text;
}

// Doubles single quotes, as SQL literals and PostgreSQL's configuration file both accept: it's
// becomes 'it''s'.
QString quoted(const QString& value)
{
    return QLatin1Char('\'') + QString(value).replace(QLatin1Char('\''), QStringLiteral("''")) + QLatin1Char('\'');
}

} // namespace

PostgresServer::PostgresServer()
    : PostgresServer(Options())
{
}

PostgresServer::PostgresServer(const Options& options)
    : m_options(options)
    , m_password(randomPassword())
{
}

PostgresServer::~PostgresServer()
{
    // The server must be down before m_dir, destroyed after this body, deletes the files under it.
    // The data is going anyway, so the immediate shutdown is enough.
    if (m_running)
        kill();
}

QString PostgresServer::binDir()
{
    // pg_ctl stands for the whole installation; initialise() turns an empty result into an error
    // message.
    return QFileInfo::exists(QString::fromLatin1(BinDir) + QStringLiteral("/pg_ctl")) ? QString::fromLatin1(BinDir)
                                                                                       : QString();
}

QString PostgresServer::url() const
{
    return QStringLiteral("postgresql://%1@127.0.0.1:%2/%3").arg(m_options.user).arg(m_port).arg(m_options.database);
}

QString PostgresServer::passwordFile() const
{
    return m_dir.filePath(QStringLiteral("password"));
}

QString PostgresServer::dataDir() const
{
    return m_dir.filePath(QStringLiteral("data"));
}

QString PostgresServer::log() const
{
    QFile file(m_dir.filePath(QStringLiteral("server.log")));
    return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
}

bool PostgresServer::start()
{
    if (m_running)
        return true;
    if (!m_initialised && !initialise())
        return false;
    // A port of 0 means none was picked yet. Later starts keep the port, so url() stays the same
    // after stop() or kill().
    const bool first = m_port == 0;
    // The port is only free when picked: under load another test's server
    // may take it first, so a first start tries a few.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (first) {
            m_port = LoopbackPort::free();
            if (m_port == 0 || !writeConfiguration())
                return false;
        }
        // pg_ctl appends to an existing log, so an old "could not bind" would be taken for this
        // attempt's failure.
        QFile::remove(m_dir.filePath(QStringLiteral("server.log")));
        // pg_ctl waits up to 60 seconds for the server; run() allows 70, so that pg_ctl can give
        // up first and report why.
        if (pgCtl({QStringLiteral("start"), QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("60"),
                   QStringLiteral("-l"), m_dir.filePath(QStringLiteral("server.log"))},
                  70000)) {
            m_running = true;
            break;
        }
        // Only a lost race for a newly picked port is worth another try. The text is matched in
        // English, which initdb's --locale=C gives the server's messages.
        if (!first || !log().contains(QLatin1String("could not bind")))
            return false;
    }
    if (!m_running)
        return false;
    // Both statements run in the "postgres" database, since the options' one does not exist yet,
    // and the role comes first because it owns the database. They stay separate calls: psql sends
    // one -c string as a single transaction, in which CREATE DATABASE is not allowed. The names go
    // in unquoted, so they must be plain SQL identifiers.
    if (first) {
        const QString user = m_options.user;
        if (!sql(QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD %2").arg(user, quoted(m_password)), nullptr,
                 QStringLiteral("postgres"))
            || !sql(QStringLiteral("CREATE DATABASE %1 OWNER %2").arg(m_options.database, user), nullptr,
                    QStringLiteral("postgres")))
            return false;
    }
    return true;
}

bool PostgresServer::stop()
{
    if (!m_running)
        return true;
    m_running = false;
    // Fast mode does not wait for clients to leave, so a connection the test still holds cannot
    // block the shutdown.
    return pgCtl({QStringLiteral("stop"), QStringLiteral("-w"), QStringLiteral("-m"), QStringLiteral("fast")}, 70000);
}

bool PostgresServer::kill()
{
    if (!m_running)
        return true;
    m_running = false;
    return pgCtl({QStringLiteral("stop"), QStringLiteral("-w"), QStringLiteral("-m"), QStringLiteral("immediate")},
                 70000);
}

bool PostgresServer::initialise()
{
    if (binDir().isEmpty()) {
        m_error = QStringLiteral("PostgreSQL 15 is not installed (%1)").arg(QLatin1String(BinDir));
        return false;
    }
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    // The password file serves both initdb (the superuser's) and the program
    // under test (its role's): a password each would prove nothing more.
    QFile file(passwordFile());
    if (!file.open(QIODevice::WriteOnly) || file.write(m_password.toLatin1() + '\n') < 0) {
        m_error = QStringLiteral("cannot write %1").arg(file.fileName());
        return false;
    }
    // Closing writes out the buffered password before initdb, another process, reads the file.
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // The temporary folder is open to its owner only, so as root it must change hands before
    // initdb, running as the server's user, can create the data folder in it. The password file
    // follows because initdb reads it too.
    if (!giveToServerUser(m_dir.path()) || !giveToServerUser(passwordFile()))
        return false;
    // --no-sync: a test's cluster needs no flush; trust on the socket in the
    // private folder only, passwords for every TCP client.
    if (!run(QStringLiteral("initdb"),
             {QStringLiteral("-D"), dataDir(), QStringLiteral("-U"), QString::fromLatin1(Superuser),
              QStringLiteral("--pwfile=") + passwordFile(), QStringLiteral("--auth-local=trust"),
              QStringLiteral("--auth-host=scram-sha-256"), QStringLiteral("-E"), QStringLiteral("UTF8"),
              QStringLiteral("--locale=C"), QStringLiteral("--no-sync")},
             120000))
        return false;
    // Set only after initdb succeeded, so a failed set-up is tried again by the next start().
    m_initialised = true;
    return true;
}

bool PostgresServer::writeConfiguration()
{
    // A file of the fixture's own, included at the end of the cluster's, so
    // that a port picked again rewrites it whole.
    const QString own = dataDir() + QStringLiteral("/zt-test.conf");
    // sql() relies on the socket folder and port set here. With logging_collector off the server
    // logs to its standard error, which pg_ctl -l sends to the file log() reads.
    QStringList lines{
        QStringLiteral("listen_addresses = '127.0.0.1'"),
        QStringLiteral("port = %1").arg(m_port),
        QStringLiteral("unix_socket_directories = %1").arg(quoted(m_dir.path())),
        QStringLiteral("max_connections = 40"),
        QStringLiteral("password_encryption = 'scram-sha-256'"),
        QStringLiteral("logging_collector = off"),
        QStringLiteral("log_min_messages = warning"),
    };
    if (!m_options.durable)
        lines << QStringLiteral("fsync = off") << QStringLiteral("full_page_writes = off")
              << QStringLiteral("shared_buffers = 16MB");
    QFile file(own);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write((lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8()) < 0) {
        m_error = QStringLiteral("cannot write %1").arg(own);
        return false;
    }
    file.close();
    QFile main(dataDir() + QStringLiteral("/postgresql.conf"));
    if (!main.open(QIODevice::ReadWrite)) {
        m_error = QStringLiteral("cannot open %1").arg(main.fileName());
        return false;
    }
    // PostgreSQL lets the last setting of a name win, so the include stands at the end to override
    // initdb's values. The check keeps it to one line when another port is tried.
    if (!main.readAll().contains("include_if_exists = 'zt-test.conf'")) {
        main.seek(main.size());
        main.write("\ninclude_if_exists = 'zt-test.conf'\n");
    }
    main.close();
    // As root the file was just created under root's name; the server's user must be able to read
    // it.
    return giveToServerUser(own);
}

bool PostgresServer::pgCtl(const QStringList& arguments, int timeoutMs)
{
    return run(QStringLiteral("pg_ctl"), QStringList{QStringLiteral("-D"), dataDir()} + arguments, timeoutMs);
}

bool PostgresServer::run(const QString& program, const QStringList& arguments, int timeoutMs, QByteArray* output)
{
    const QString path = binDir() + QLatin1Char('/') + program;
    // Both output channels are merged, so the text in m_error and *output holds error messages as
    // well as normal output.
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    // the server's user may not enter the test's own working directory
    process.setWorkingDirectory(m_dir.path());
    // psql is a client: it runs as the test; the server's programs as its user
    if (asRoot() && program != QLatin1String("psql"))
        process.start(QStringLiteral("setpriv"),
                      QStringList{QStringLiteral("--reuid=") + QLatin1String(ServerUser),
                                  QStringLiteral("--regid=") + QLatin1String(ServerUser), QStringLiteral("--init-groups"),
                                  QStringLiteral("--"), path}
                          + arguments);
    else
        process.start(path, arguments);
    // False on a timeout, but also when the program could not be started at all; the message below
    // then has no exit code to give.
    const bool finished = process.waitForFinished(timeoutMs);
    const QByteArray said = process.readAll();
    if (output)
        *output = said;
    if (finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        return true;
    if (!finished) {
        process.kill();
        process.waitForFinished(5000);
    }
    // The values go in with one arg() call, so a "%1" inside the SQL or the output is not taken
    // for a placeholder. For pg_ctl the server's log is added, since that holds the actual cause.
    m_error = QStringLiteral("%1 %2 failed (%3): %4%5")
                  .arg(program, arguments.join(QLatin1Char(' ')),
                       finished ? QStringLiteral("exit %1").arg(process.exitCode()) : process.errorString(),
                       QString::fromLocal8Bit(said),
                       program == QLatin1String("pg_ctl") ? QStringLiteral("\nserver log:\n") + log() : QString());
    return false;
}

bool PostgresServer::sql(const QString& statement, QString* output, const QString& database)
{
    QByteArray said;
    // A host that is a folder path makes psql use the Unix socket there, where no password is
    // asked. -X skips the user's psqlrc; -A and -t leave bare rows, so SELECT 1, 2 gives "1|2".
    const bool ok = run(QStringLiteral("psql"),
                        {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-A"), QStringLiteral("-t"),
                         QStringLiteral("-F"), QStringLiteral("|"), QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"),
                         QStringLiteral("-h"), m_dir.path(), QStringLiteral("-p"), QString::number(m_port),
                         QStringLiteral("-U"), QString::fromLatin1(Superuser), QStringLiteral("-d"),
                         database.isEmpty() ? m_options.database : database, QStringLiteral("-c"), statement},
                        60000, &said);
    if (output)
        *output = QString::fromUtf8(said).trimmed();
    return ok;
}

QString PostgresServer::value(const QString& query)
{
    QString output;
    // No row, a NULL and a failure all look empty here; call sql() where the difference matters.
    return sql(query, &output) ? output : QString();
}

bool PostgresServer::giveToServerUser(const QString& path)
{
    // Without root the server runs as the test's own user, who already owns the files.
    if (!asRoot())
        return true;
    const passwd* entry = getpwnam(ServerUser);
    if (!entry) {
        m_error = QStringLiteral("no user \"%1\" to run PostgreSQL as (Debian's postgresql package makes it)")
                      .arg(QLatin1String(ServerUser));
        return false;
    }
    if (::chown(QFile::encodeName(path).constData(), entry->pw_uid, entry->pw_gid) != 0) {
        m_error = QStringLiteral("cannot give %1 to the user \"%2\"").arg(path, QLatin1String(ServerUser));
        return false;
    }
    return true;
}
