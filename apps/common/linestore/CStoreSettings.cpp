/*
 * Declares the store's command-line options, turns what the user gave into checked connection
 * settings, and hands these to a Qt database object. addOptions() has to run before the command
 * line is parsed, fromParser() after it; fromParser() passes the URL to setUrl(), which fills the
 * private fields that address() and configure() later read. The checks run one after another and
 * the first that fails puts its reason in *error. Nothing here opens a connection, so a wrong host
 * or login only shows when the caller opens the database.
 */
#include "CStoreSettings.h"

#include "CMqttSettings.h"

#include <QCommandLineParser>
#include <QSqlDatabase>
#include <QSysInfo>
#include <QUrl>
#include <QUrlQuery>

namespace {

// Used for the help text, for the lookup in fromParser() and for the message that refuses a
// password in the URL, so the three cannot disagree.
const char* const PasswordVariable = "ZT_STORE_PASSWORD";

// Without the store there is nothing for these to act on; taking them
// silently would hide a missing --store.
const char* const NeedStore[] = {"store-password-file", "store-queue", "store-topic", "store-session"};

const char* const UrlForm = "postgresql://USER@HOST[:PORT]/DATABASE";

} // namespace

// Both uses share the two options that reach the database. Those about queueing and the broker are
// defined for Ingest alone.
void CStoreSettings::addOptions(QCommandLineParser& parser, Use use)
{
    parser.addOptions({
        {QStringLiteral("store"),
         QStringLiteral("Store every station's records in PostgreSQL: %1 (port 5432), with ?sslmode=MODE at most; "
                        "no password in the URL.")
             .arg(QLatin1String(UrlForm)),
         QStringLiteral("URL")},
        {QStringLiteral("store-password-file"),
         QStringLiteral("The store's password is the first line of FILE (else the environment variable %1).")
             .arg(QLatin1String(PasswordVariable)),
         QStringLiteral("FILE")},
    });
    // Stopping here leaves --store-queue, --store-topic and --store-session undefined, so the
    // parser of a query command treats them as unknown options.
    if (use == Query)
        return;
    parser.addOptions({
        {QStringLiteral("store-queue"),
         QStringLiteral("At most N records wait for the store; beyond, the oldest are dropped and counted "
                        "(default %1).")
             .arg(DefaultQueueLimit),
         QStringLiteral("N")},
        {QStringLiteral("store-topic"),
         QStringLiteral("Store the records of the MQTT topic filter FILTER (default zt/#; may be repeated; "
                        "$share/GROUP/zt/# shares them with the other ztlines of GROUP)."),
         QStringLiteral("FILTER")},
        {QStringLiteral("store-session"),
         QStringLiteral("The MQTT client id under which the broker keeps the store's records while ztline is away "
                        "(default ztline-store-HOSTNAME)."),
         QStringLiteral("ID")},
    });
}

// The return value decides, not isEnabled(): out is reset first and then filled step by step, so a
// bad --store-queue returns false with the host already set. Without --store the result is true
// and out keeps its defaults.
bool CStoreSettings::fromParser(const QCommandLineParser& parser, CStoreSettings& out, QString* error)
{
    out = CStoreSettings();
    // the options given; those of the other use are not even defined
    const QStringList given = parser.optionNames();
    if (!given.contains(QStringLiteral("store"))) {
        // A new option that makes sense only with --store has to be added to NeedStore as well, or
        // it is ignored here when --store is missing.
        for (const char* name : NeedStore) {
            if (given.contains(QLatin1String(name))) {
                *error = QStringLiteral("--%1 wants --store").arg(QLatin1String(name));
                return false;
            }
        }
        return true;
    }
    if (!out.setUrl(parser.value(QStringLiteral("store")), error))
        return false;

    // The file wins: when it is given, the environment variable is not looked at. With neither,
    // password stays empty and that is no error here; whether the login works without one is up to
    // the server.
    if (given.contains(QStringLiteral("store-password-file"))) {
        // the one reader of a password file, the broker's
        CMqttSettings reader;
        if (!reader.readPasswordFile(parser.value(QStringLiteral("store-password-file")), error))
            return false;
        out.password = reader.password;
    } else {
        out.password = qgetenv(PasswordVariable);
    }

    if (given.contains(QStringLiteral("store-queue"))) {
        const QString queue = parser.value(QStringLiteral("store-queue"));
        bool ok = false;
        // toInt() clears ok for text, for an empty value and for a number too large for int, such
        // as 3000000000. Zero and negative numbers parse well, hence the second test.
        out.queueLimit = queue.toInt(&ok);
        if (!ok || out.queueLimit < 1) {
            *error = QStringLiteral("--store-queue wants a whole number of 1 or more, not \"%1\"").arg(queue);
            return false;
        }
    }
    if (given.contains(QStringLiteral("store-topic"))) {
        // The filters given replace the default zt/# and do not add to it; who wants both has to
        // name zt/# too.
        out.topics = parser.values(QStringLiteral("store-topic"));
        for (const QString& topic : out.topics) {
            // The limit counts UTF-8 bytes, not characters, so a filter with accented letters
            // reaches it sooner.
            if (topic.isEmpty() || topic.toUtf8().size() > 1024) {
                *error = QStringLiteral("--store-topic wants an MQTT topic filter such as zt/#, not \"%1\"").arg(topic);
                return false;
            }
        }
    }
    // The default depends on the host name, so it stays the same from one start to the next, which
    // the broker needs to find the kept session again. Two ztlines on one machine would get the
    // same id and need --store-session to tell them apart.
    out.session = given.contains(QStringLiteral("store-session"))
                      ? parser.value(QStringLiteral("store-session"))
                      : QStringLiteral("ztline-store-%1").arg(QSysInfo::machineHostName());
    if (out.session.isEmpty() || out.session.toUtf8().size() > 256) {
        *error = QStringLiteral("--store-session wants an MQTT client id of 1 to 256 bytes");
        return false;
    }
    return true;
}

bool CStoreSettings::setUrl(const QString& text, QString* error)
{
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme();
    if (!url.isValid() || (scheme != QLatin1String("postgresql") && scheme != QLatin1String("postgres"))
        || url.host().isEmpty()) {
        *error = QStringLiteral("--store wants %1, not \"%2\"").arg(QLatin1String(UrlForm), text);
        return false;
    }
    // The search for a colon also catches "line:@db", where a password is announced but empty.
    if (!url.password().isEmpty() || url.userInfo().contains(QLatin1Char(':'))) {
        // said without repeating the URL: it holds the password
        *error = QStringLiteral("--store takes no password in the URL, where every user of the machine can read it; "
                                "use --store-password-file FILE or %1")
                     .arg(QLatin1String(PasswordVariable));
        return false;
    }
    if (url.userName().isEmpty()) {
        *error = QStringLiteral("--store wants the user to log in as: %1, not \"%2\"").arg(QLatin1String(UrlForm), text);
        return false;
    }
    const QString database = url.path().mid(1);
    if (!url.path().startsWith(QLatin1Char('/')) || database.isEmpty() || database.contains(QLatin1Char('/'))) {
        *error = QStringLiteral("--store wants the database after the host: %1, not \"%2\"")
                     .arg(QLatin1String(UrlForm), text);
        return false;
    }
    QString options;
    if (url.hasQuery()) {
        const QList<QPair<QString, QString>> items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
        const QStringList modes{QStringLiteral("disable"), QStringLiteral("allow"), QStringLiteral("prefer"),
                                QStringLiteral("require"), QStringLiteral("verify-ca"), QStringLiteral("verify-full")};
        // Exactly one item is taken, so a bare "?" and a repeated sslmode are both refused. As the
        // value must be one of the listed modes, it cannot bring a semicolon, which would start
        // another option in configure().
        if (items.size() != 1 || items.first().first != QLatin1String("sslmode") || !modes.contains(items.first().second)) {
            *error = QStringLiteral("--store takes ?sslmode=%1 after the database and nothing else, not \"%2\"")
                         .arg(modes.join(QLatin1Char('|')), text);
            return false;
        }
        options = QStringLiteral("sslmode=") + items.first().second;
    }
    if (url.hasFragment()) {
        *error = QStringLiteral("--store wants nothing after the database in \"%1\"").arg(text);
        return false;
    }
    // A URL without a port gives 5432. An explicit 0 is refused here; one above 65535 already made
    // the URL invalid.
    const int port = url.port(DefaultPort);
    if (port < 1) {
        *error = QStringLiteral("--store wants a port from 1 to 65535 in \"%1\"").arg(text);
        return false;
    }
    // Assigned only after the last check, so a refused URL leaves the earlier settings untouched.
    m_host = url.host();
    m_port = port;
    m_user = url.userName();
    m_database = database;
    m_connectOptions = options;
    return true;
}

QString CStoreSettings::address() const
{
    return QStringLiteral("%1@%2:%3/%4").arg(m_user, m_host).arg(m_port).arg(m_database);
}

// To be called before db is opened, since the driver reads these values when it connects.
void CStoreSettings::configure(QSqlDatabase& db) const
{
    db.setHostName(m_host);
    db.setPort(m_port);
    db.setDatabaseName(m_database);
    db.setUserName(m_user);
    db.setPassword(QString::fromUtf8(password));
    // a server that does not answer is told within seconds, not minutes;
    // the server's notices (a table already there) are no news for the user
    QStringList options{QStringLiteral("connect_timeout=10"), QStringLiteral("application_name=ztline"),
                        QStringLiteral("options=-cclient_min_messages=warning")};
    if (!m_connectOptions.isEmpty())
        options.append(m_connectOptions);
    // QPSQL separates its options by semicolons, so an empty m_connectOptions is left out above
    // rather than joined as an empty entry.
    db.setConnectOptions(options.join(QLatin1Char(';')));
}
