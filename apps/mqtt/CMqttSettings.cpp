/*
 * Turns command-line options into the broker address, TLS choice, credentials and queue bound that
 * an MQTT client runs with. addOptions declares the options before parsing; fromParser reads them
 * afterwards and leans on setUrl for the address and readPasswordFile for the secret. Checking
 * stops at the first problem, with its reason in *error. Whether the result is enabled hangs on
 * the host alone, which setUrl stores after the URL's form has been checked.
 */
#include "CMqttSettings.h"

#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

namespace {

// The help text and an error message below spell this name out in their own literals, so a rename
// has to reach them too.
const char* const PasswordVariable = "ZT_MQTT_PASSWORD";

// Without the broker there is nothing for these to act on; taking them
// silently would hide a missing --mqtt.
const char* const NeedBroker[] = {"mqtt-cafile", "mqtt-user", "mqtt-password-file", "mqtt-queue"};

} // namespace

void CMqttSettings::addOptions(QCommandLineParser& parser, bool queue)
{
    parser.addOptions({
        {QStringLiteral("mqtt"),
         QStringLiteral("The MQTT broker: mqtt://HOST[:PORT] (1883), or mqtts://HOST[:PORT] (8883) for TLS with the "
                        "broker's certificate checked."),
         QStringLiteral("URL")},
        {QStringLiteral("mqtt-cafile"),
         QStringLiteral("With mqtts://: the PEM certificates that may sign the broker's (default: the system's)."),
         QStringLiteral("FILE")},
        {QStringLiteral("mqtt-user"), QStringLiteral("Log in to the broker as NAME."), QStringLiteral("NAME")},
        {QStringLiteral("mqtt-password-file"),
         QStringLiteral("The broker password is the first line of FILE (else the environment variable "
                        "ZT_MQTT_PASSWORD)."),
         QStringLiteral("FILE")},
    });
    // A program that passes false never registers --mqtt-queue, which is why fromParser looks in
    // optionNames() before asking for it.
    if (queue)
        parser.addOption({QStringLiteral("mqtt-queue"),
                          QStringLiteral("At most N messages wait for the broker; beyond, the oldest are dropped and "
                                         "counted (default %1).")
                              .arg(DefaultQueueLimit),
                          QStringLiteral("N")});
}

bool CMqttSettings::fromParser(const QCommandLineParser& parser, CMqttSettings& out, QString* error)
{
    // Starts from the defaults, so nothing from an earlier call survives. After a false return out
    // may be partly filled, even with a host set, and counts for nothing.
    out = CMqttSettings();
    if (!parser.isSet(QStringLiteral("mqtt"))) {
        for (const char* name : NeedBroker) {
            const QString option = QLatin1String(name);
            // QCommandLineParser warns when asked about an option that was never registered, so
            // the name is looked up first.
            if (parser.optionNames().contains(option) && parser.isSet(option)) {
                *error = QStringLiteral("--%1 wants --mqtt").arg(option);
                return false;
            }
        }
        return true;
    }
    if (!out.setUrl(parser.value(QStringLiteral("mqtt")), error))
        return false;

    out.caFile = parser.value(QStringLiteral("mqtt-cafile"));
    if (!out.caFile.isEmpty()) {
        if (!out.m_tls) {
            *error = QStringLiteral("--mqtt-cafile is for mqtts:// only");
            return false;
        }
        if (!QFileInfo(out.caFile).isReadable()) {
            *error = QStringLiteral("cannot read the CA file %1").arg(out.caFile);
            return false;
        }
        // Made absolute so that the path still names the same file if the working directory
        // changes later.
        out.caFile = QFileInfo(out.caFile).absoluteFilePath();
    }

    out.user = parser.value(QStringLiteral("mqtt-user"));
    const QString passwordFile = parser.value(QStringLiteral("mqtt-password-file"));
    const QByteArray fromEnvironment = qgetenv(PasswordVariable);
    // The file wins over the environment variable. The variable is taken only with a user name, so
    // one left in the environment has no effect on an anonymous login. A user with neither source
    // is accepted with an empty password.
    if (!passwordFile.isEmpty()) {
        if (!out.readPasswordFile(passwordFile, error))
            return false;
    } else if (!out.user.isEmpty()) {
        out.password = fromEnvironment;
    }
    if (out.user.isEmpty() && !passwordFile.isEmpty()) {
        *error = QStringLiteral("--mqtt-password-file wants --mqtt-user");
        return false;
    }

    const QString queue = parser.optionNames().contains(QStringLiteral("mqtt-queue"))
                              ? parser.value(QStringLiteral("mqtt-queue"))
                              : QString();
    // An absent option leaves DefaultQueueLimit in place. "0", "-5" and "12x" are refused: the
    // first two are below 1, the last fails toInt.
    if (!queue.isEmpty()) {
        bool ok = false;
        out.queueLimit = queue.toInt(&ok);
        if (!ok || out.queueLimit < 1) {
            *error = QStringLiteral("--mqtt-queue wants a whole number of 1 or more, not \"%1\"").arg(queue);
            return false;
        }
    }
    return true;
}

bool CMqttSettings::setUrl(const QString& text, QString* error)
{
    // A missing scheme is caught here too: "broker:1883" parses with "broker" as its scheme and is
    // refused.
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme();
    if (!url.isValid() || (scheme != QLatin1String("mqtt") && scheme != QLatin1String("mqtts"))
        || url.host().isEmpty()) {
        *error = QStringLiteral("--mqtt wants mqtt://HOST[:PORT] or mqtts://HOST[:PORT], not \"%1\"").arg(text);
        return false;
    }
    if (!url.userInfo().isEmpty()) {
        // Not even the user: a URL with a password would be on the command
        // line, and one with a user invites adding the password next.
        *error = QStringLiteral("--mqtt takes no user or password; use --mqtt-user and --mqtt-password-file or "
                                "ZT_MQTT_PASSWORD");
        return false;
    }
    if (!url.path().isEmpty() && url.path() != QLatin1String("/")) {
        *error = QStringLiteral("--mqtt wants no path after the port, not \"%1\"").arg(url.path());
        return false;
    }
    if (url.hasQuery() || url.hasFragment()) {
        *error = QStringLiteral("--mqtt wants nothing after the port in \"%1\"").arg(text);
        return false;
    }
    m_tls = scheme == QLatin1String("mqtts");
    m_host = url.host();
    m_port = url.port(m_tls ? 8883 : 1883);
    if (m_port < 1) {
        *error = QStringLiteral("--mqtt wants a port from 1 to 65535 in \"%1\"").arg(text);
        // isEnabled() goes by the host, so it is cleared again to keep a refused URL from looking
        // like a usable broker.
        m_host.clear();
        return false;
    }
    return true;
}

bool CMqttSettings::readPasswordFile(const QString& path, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the password file %1: %2").arg(path, file.errorString());
        return false;
    }
    // Reads at most 4096 bytes. The file is opened without text translation, so a "\r\n" ending
    // arrives whole and the loop strips both characters; spaces stay part of the password.
    QByteArray line = file.readLine(4096);
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    if (line.isEmpty()) {
        *error = QStringLiteral("the password file %1 has no password on its first line").arg(path);
        return false;
    }
    // Assigned last, so a failed read leaves the previous password as it was.
    password = line;
    return true;
}

QString CMqttSettings::address() const
{
    return QStringLiteral("%1:%2").arg(m_host).arg(m_port);
}
