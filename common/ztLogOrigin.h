#ifndef ZTLOGORIGIN_H
#define ZTLOGORIGIN_H

#include <QDebug>
#include <QLoggingCategory>
#include <QString>

// A logging category as Q_LOGGING_CATEGORY defines one, for code that logs in
// the category of its caller.
using ztLogCategory = const QLoggingCategory& (*)();

// The " - <origin>" that ends a log line naming what wrote it (a function of
// the library, a plug-in, the reader of a file). Hosts and tests match on
// these lines, so the suffix is written here once:
//
//   qCCritical(lc).noquote().nospace() << message << ztLogOrigin("CLibCamera::LoadCameraApi");
//   qCWarning(lc) << "Couldn't open save file - " << path << ztLogOrigin("ztCameraConfig::saveJsonToFile");
//   ztLogOrigin("vxCam_100").after(message)
//
// In a stream it keeps the stream's spacing: with Qt's default one it gives
// what streaming " - " and then the origin gives, blanks between the parts
// and the origin unquoted.
struct ztLogOrigin
{
    explicit ztLogOrigin(const char* origin)
        : name(QString::fromUtf8(origin))
    {
    }
    explicit ztLogOrigin(const QString& origin)
        : name(origin)
    {
    }

    // "<message> - <origin>"
    QString after(const QString& message) const
    {
        return message + QLatin1String(Separator) + name;
    }

    static constexpr const char* Separator = " - ";
    QString name;
};

inline QDebug operator<<(QDebug debug, const ztLogOrigin& origin)
{
    // as a char string, which Qt's stream never quotes
    return debug << ztLogOrigin::Separator << origin.name.toUtf8().constData();
}

#endif // ZTLOGORIGIN_H
