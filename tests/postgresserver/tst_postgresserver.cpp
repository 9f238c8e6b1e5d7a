// PostgresServer as the line store's tests use it: a cluster of the test's
// own that a client reaches over TCP with the right password only, and that
// keeps what was committed across a fast stop and a crash.
#include "PostgresServer.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

namespace {

// A connection of the test's own over TCP, as a program under test makes it.
class Client
{
public:
    // The pre-increment names the first connection client-1. Each needs a name of its own, since
    // QSqlDatabase::addDatabase() replaces a connection whose name is already in use.
    Client(const PostgresServer& server, const QString& user, const QString& password)
        : m_name(QStringLiteral("client-%1").arg(++s_count))
    {
        // The handle stays local and only the outcome is kept in members. Qt wants no QSqlDatabase
        // object left when removeDatabase() runs, or the connection would still be in use.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_name);
        db.setHostName(QStringLiteral("127.0.0.1"));
        db.setPort(server.port());
        db.setDatabaseName(server.options().database);
        db.setUserName(user);
        db.setPassword(password);
        m_open = db.open();
        m_error = db.lastError().text();
    }
    ~Client() { QSqlDatabase::removeDatabase(m_name); }
    bool isOpen() const { return m_open; }
    QString error() const { return m_error; }

private:
    static int s_count;
    const QString m_name;
    bool m_open = false;
    QString m_error;
};

int Client::s_count = 0;

} // namespace

// The functions share one server, which initTestCase() starts and keepsWhatWasCommitted() stops
// and starts again. Each row has to leave it running for the next.
class tst_postgresserver : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void checksPasswords_data();
    void checksPasswords();
    void keepsWhatWasCommitted_data();
    void keepsWhatWasCommitted();

private:
    PostgresServer m_server;
};

// QtTest calls this first and skips the other tests if it fails, so they may take a running server
// for granted.
void tst_postgresserver::initTestCase()
{
    QVERIFY2(m_server.start(), qPrintable(m_server.error()));
    // The '@' follows the user name directly, so the URL carries no password; a program has to
    // take that from the password file.
    QVERIFY(m_server.url().startsWith(QStringLiteral("postgresql://ztline@127.0.0.1:")));
    QFile file(m_server.passwordFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromLatin1(file.readAll().trimmed()), m_server.password());
}

void tst_postgresserver::checksPasswords_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");  // "*": the right one
    QTest::addColumn<bool>("admitted");
    QTest::addColumn<QString>("reason");

    QTest::newRow("the right password") << "ztline" << "*" << true << QString();
    QTest::newRow("a wrong password") << "ztline" << "wrong" << false << "password authentication failed";
    // The reason is just the one word, as this refusal may be worded differently from that of a
    // wrong password.
    QTest::newRow("no password") << "ztline" << "" << false << "password";
    // An unknown user gets the same text as a wrong password, even though the password sent is the
    // right one for ztline.
    QTest::newRow("a user not there") << "nobody" << "*" << false << "password authentication failed";
}

void tst_postgresserver::checksPasswords()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(bool, admitted);
    QFETCH(QString, reason);
    // The "*" is resolved here because the password is known only once the server object exists,
    // and not in the table of rows.
    const Client client(m_server, user, password == QLatin1String("*") ? m_server.password() : password);
    QVERIFY2(client.isOpen() == admitted, qPrintable(client.error()));
    if (!admitted)
        QVERIFY2(client.error().contains(reason), qPrintable(client.error()));
}

void tst_postgresserver::keepsWhatWasCommitted_data()
{
    QTest::addColumn<bool>("crash");
    QTest::newRow("a fast stop") << false;
    QTest::newRow("a crash") << true;
}

void tst_postgresserver::keepsWhatWasCommitted()
{
    QFETCH(bool, crash);
    // Both rows run against the same cluster and the first table survives the restart, so one
    // shared name would make the second CREATE TABLE fail.
    const QString table = crash ? QStringLiteral("after_crash") : QStringLiteral("after_stop");
    QVERIFY2(m_server.sql(QStringLiteral("CREATE TABLE %1 (n integer); INSERT INTO %1 SELECT generate_series(1, 1000)")
                              .arg(table)),
             qPrintable(m_server.error()));
    // Kept for the comparison after the restart: the server has to come back on the same port, or
    // a client could not reconnect with the address it had.
    const int port = m_server.port();
    QVERIFY2(crash ? m_server.kill() : m_server.stop(), qPrintable(m_server.error()));
    QVERIFY(!m_server.isRunning());
    // The temporary client is gone at the end of the statement. A refused connection shows that
    // the server is really down, beyond what isRunning() reports.
    QVERIFY(!Client(m_server, QStringLiteral("ztline"), m_server.password()).isOpen());
    QVERIFY2(m_server.start(), qPrintable(m_server.error()));
    QCOMPARE(m_server.port(), port);
    // Counts the 1000 rows made by generate_series(1, 1000); the value comes back as text.
    QCOMPARE(m_server.value(QStringLiteral("SELECT count(*) FROM %1").arg(table)), QStringLiteral("1000"));
    QVERIFY(Client(m_server, QStringLiteral("ztline"), m_server.password()).isOpen());
}

QTEST_GUILESS_MAIN(tst_postgresserver)
#include "tst_postgresserver.moc"
