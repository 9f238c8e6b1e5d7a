#include "HttpGet.h"

#include <QProcess>
#include <QStringList>

HttpGet::Reply HttpGet::get(const QString& url)
{
    Reply reply;
    QProcess curl;
    // the body on stdout, the status and the content type on stderr after it
    curl.start(QStringLiteral("curl"), {QStringLiteral("--silent"), QStringLiteral("--show-error"),
                                        QStringLiteral("--max-time"), QStringLiteral("10"),
                                        QStringLiteral("--write-out"), QStringLiteral("%{stderr}%{http_code} %{content_type}"),
                                        url});
    if (!curl.waitForFinished(20000)) {
        curl.kill();
        curl.waitForFinished();
        reply.error = QStringLiteral("curl %1: no end after 20 s").arg(url);
        return reply;
    }
    reply.body = curl.readAllStandardOutput();
    const QString said = QString::fromLocal8Bit(curl.readAllStandardError());
    // curl's own error, if any, comes before the written-out figures
    const QString last = said.section(QLatin1Char('\n'), -1);
    reply.status = last.section(QLatin1Char(' '), 0, 0).toInt();
    reply.contentType = last.section(QLatin1Char(' '), 1);
    if (reply.status == 0)
        reply.error = QStringLiteral("curl %1: %2").arg(url, said.trimmed());
    return reply;
}
