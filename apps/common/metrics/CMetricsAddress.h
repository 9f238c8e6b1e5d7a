#ifndef CMETRICSADDRESS_H
#define CMETRICSADDRESS_H

#include <QHostAddress>
#include <QString>

// Where the metrics endpoint listens: an IP address and a port, exactly as
// the user wrote them: "127.0.0.1:9464", "[::1]:9464", "0.0.0.0:9464" (every
// interface: the plant's network sees it). A name such as "localhost" is
// refused rather than resolved, so that what listens is never a surprise.
//
// A value.
class CMetricsAddress
{
public:
    // false, with the reason in *error, for anything but ADDRESS:PORT with
    // an IPv4 address or a bracketed IPv6 one and a port of 1 to 65535.
    static bool parse(const QString& text, CMetricsAddress& out, QString* error);

    bool isValid() const { return m_port != 0; }
    const QHostAddress& host() const { return m_host; }
    quint16 port() const { return m_port; }
    // "127.0.0.1:9464", "[::1]:9464".
    QString text() const;

private:
    QHostAddress m_host;
    quint16 m_port = 0;
};

#endif // CMETRICSADDRESS_H
