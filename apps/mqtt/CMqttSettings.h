#ifndef CMQTTSETTINGS_H
#define CMQTTSETTINGS_H

#include <QByteArray>
#include <QString>

#include <cstdint>

class QCommandLineParser;

// How a program reaches its broker: the address from --mqtt, TLS, the
// credentials and the outgoing queue's bound. Shared by the stations' hosts
// and ztline, so that every program reads the same options the same way.
//
// The password never comes from the command line, where every user of the
// machine can read it: it is read from --mqtt-password-file or from the
// environment variable ZT_MQTT_PASSWORD, and never printed.
//
// A value: one thread at a time.
class CMqttSettings
{
public:
    static constexpr int DefaultQueueLimit = 10000;

    // The connection options: --mqtt, --mqtt-cafile, --mqtt-user,
    // --mqtt-password-file, and --mqtt-queue when queue is true.
    static void addOptions(QCommandLineParser& parser, bool queue);
    // Reads them; false with the reason in *error. Without --mqtt the result
    // is disabled (isEnabled() false) and every other option is refused.
    static bool fromParser(const QCommandLineParser& parser, CMqttSettings& out, QString* error);

    // mqtt://host[:port] (1883) or mqtts://host[:port] (8883). No user or
    // password in the URL: a command line is no place for them.
    bool setUrl(const QString& url, QString* error);
    // The first line of the file, without its line end; false with the reason.
    bool readPasswordFile(const QString& path, QString* error);

    bool isEnabled() const { return !m_host.isEmpty(); }
    const QString& host() const { return m_host; }
    int port() const { return m_port; }
    bool tls() const { return m_tls; }
    // host:port, for messages.
    QString address() const;

    // PEM file of the certificates that may sign the broker's; empty: the
    // system's (/etc/ssl/certs). Only with TLS.
    QString caFile;
    QString user;
    // Never logged; only with a user.
    QByteArray password;
    // Messages that wait for the broker, at most; beyond, the oldest go.
    int queueLimit = DefaultQueueLimit;

private:
    QString m_host;
    int m_port = 0;
    bool m_tls = false;
};

#endif // CMQTTSETTINGS_H
