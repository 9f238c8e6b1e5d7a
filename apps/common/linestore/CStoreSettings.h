#ifndef CSTORESETTINGS_H
#define CSTORESETTINGS_H

#include <QByteArray>
#include <QString>
#include <QStringList>

class QCommandLineParser;
class QSqlDatabase;

// How ztline reaches the line's store: the PostgreSQL server and database of
// --store, the login, what to take from the broker and the queue's bounds.
//
// The password never comes from the command line, where every user of the
// machine can read it: a URL that carries one is refused; it is read from
// --store-password-file or from the environment variable ZT_STORE_PASSWORD,
// and never printed.
//
// A value: one thread at a time.
class CStoreSettings
{
public:
    static constexpr int DefaultPort = 5432;
    static constexpr int DefaultQueueLimit = 100000;
    // Bytes of records that wait for the store, at most, whatever their count.
    static constexpr qint64 QueueByteLimit = 256ll << 20;

    enum Use {
        Ingest, // ztline --store: --store, --store-password-file, --store-queue, --store-topic, --store-session
        Query,  // ztline history: --store, --store-password-file
    };

    static void addOptions(QCommandLineParser& parser, Use use);
    // Reads them; false with the reason in *error. Without --store the result
    // is disabled (isEnabled() false) and every other store option is refused.
    static bool fromParser(const QCommandLineParser& parser, CStoreSettings& out, QString* error);

    // postgresql://USER@HOST[:PORT]/DATABASE, with ?sslmode=MODE at most.
    bool setUrl(const QString& url, QString* error);

    bool isEnabled() const { return !m_host.isEmpty(); }
    const QString& host() const { return m_host; }
    int port() const { return m_port; }
    const QString& user() const { return m_user; }
    const QString& database() const { return m_database; }
    // Qt's QPSQL connect options (sslmode); empty for none.
    const QString& connectOptions() const { return m_connectOptions; }
    // user@host:port/database, for messages: never the password.
    QString address() const;
    // A QPSQL connection to the store, not opened yet.
    void configure(QSqlDatabase& db) const;

    // Never logged.
    QByteArray password;
    // Records that wait for the store, at most; beyond, the oldest go, counted.
    int queueLimit = DefaultQueueLimit;
    // The MQTT topic filters whose messages are stored ("zt/#": every
    // station's); a shared subscription ("$share/GROUP/zt/#") splits them
    // across the ztlines of the group.
    QStringList topics{QStringLiteral("zt/#")};
    // The MQTT client id under which the broker keeps the store's session,
    // so that what stations publish while ztline is away waits for it.
    QString session;

private:
    QString m_host;
    int m_port = DefaultPort;
    QString m_user;
    QString m_database;
    QString m_connectOptions;
};

#endif // CSTORESETTINGS_H
