/*
 * Reads the address and port for the metrics endpoint from one text and writes them back in the
 * same form. parse() splits the text, checks the port, then the address, and sets its result only
 * when everything holds; text() puts the parts together again.
 */
#include "CMetricsAddress.h"

bool CMetricsAddress::parse(const QString& text, CMetricsAddress& out, QString* error)
{
    // Returns false itself, so that each check can set the reason and leave in one statement.
    const auto refuse = [&](const QString& why) {
        *error = QStringLiteral("--metrics \"%1\": %2; give ADDRESS:PORT, such as 127.0.0.1:9464").arg(text, why);
        return false;
    };
    // The last colon, as an IPv6 address has colons of its own: "[::1]:9464" splits into "[::1]"
    // and "9464".
    const int colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon < 0)
        return refuse(QStringLiteral("no port"));
    QString host = text.left(colon);
    const QString port = text.mid(colon + 1);
    const bool bracketed = host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'));
    if (bracketed)
        host = host.mid(1, host.size() - 2);
    // Checked digit by digit so that a sign or a space is refused, not left to toUInt().
    bool numeric = !port.isEmpty();
    for (const QChar c : port)
        numeric = numeric && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    // Five digits at most cannot overflow; "123456" becomes 0 and is refused below, like text.
    const uint number = numeric && port.size() <= 5 ? port.toUInt() : 0;
    if (number < 1 || number > 65535)
        return refuse(QStringLiteral("the port must be a number from 1 to 65535"));
    QHostAddress address;
    if (host.isEmpty() || !address.setAddress(host))
        return refuse(QStringLiteral("\"%1\" is no IP address (names are not looked up)").arg(host));
    // an IPv6 address must come in brackets, or its last group would read as the port
    const bool v6 = address.protocol() == QAbstractSocket::IPv6Protocol;
    // the old short forms ("127.1") read as other addresses than they look
    if (!v6 && host.count(QLatin1Char('.')) != 3)
        return refuse(QStringLiteral("\"%1\" is no IP address (names are not looked up)").arg(host));
    // "::1:9464" gets this far as address ::1 and port 9464, and is refused for its missing
    // brackets.
    if (v6 != bracketed)
        return refuse(v6 ? QStringLiteral("an IPv6 address goes in brackets, [::1]:9464")
                         : QStringLiteral("only an IPv6 address goes in brackets"));
    // Refuses, for example, "[fe80::1%eth0]:9464".
    if (!address.scopeId().isEmpty())
        return refuse(QStringLiteral("an address with a scope is not taken"));
    out.m_host = address;
    out.m_port = quint16(number);
    return true;
}

// The brackets go back around an IPv6 address, so parse() takes the result again.
QString CMetricsAddress::text() const
{
    if (m_host.protocol() == QAbstractSocket::IPv6Protocol)
        return QStringLiteral("[%1]:%2").arg(m_host.toString()).arg(m_port);
    return QStringLiteral("%1:%2").arg(m_host.toString()).arg(m_port);
}
