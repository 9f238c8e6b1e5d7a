#ifndef HANDMADERECORD_H
#define HANDMADERECORD_H

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// Station records written by hand, in the envelope every record of a
// station has ("schema", "kind", "station", "run", "seq", "time" and where
// it applies "camera", "part", "image", "verdict"), for the tests of what
// stores records: they need no station running to get them.
namespace HandMadeRecord {

struct Fields
{
    QString station = QStringLiteral("st1");
    QString run = QStringLiteral("run-a");
    qint64 seq = 1;
    QDateTime time = QDateTime(QDate(2027, 1, 2), QTime(3, 12), Qt::UTC);
    QString kind = QStringLiteral("result");
    QString camera = QStringLiteral("top");
    QString part;           // none when empty
    qint64 number = 0;      // the image's number; none when below 0
    QString verdict = QStringLiteral("OK"); // none when empty
    QStringList defects;    // the kinds of the result's defects, one defect each
    QList<QPair<QString, qint64>> cameras; // a part's: each camera's key and image number
};

inline QByteArray json(const Fields& f)
{
    QJsonObject record{{QStringLiteral("schema"), 1},
                       {QStringLiteral("kind"), f.kind},
                       {QStringLiteral("station"), f.station},
                       {QStringLiteral("run"), f.run},
                       {QStringLiteral("seq"), f.seq},
                       {QStringLiteral("time"), f.time.toUTC().toString(Qt::ISODateWithMs)}};
    if (!f.camera.isEmpty())
        record.insert(QStringLiteral("camera"), f.camera);
    if (!f.part.isEmpty())
        record.insert(QStringLiteral("part"), f.part);
    if (f.number >= 0)
        record.insert(QStringLiteral("image"), QJsonObject{{QStringLiteral("number"), f.number},
                                                           {QStringLiteral("frame"), QJsonObject()}});
    if (!f.verdict.isEmpty())
        record.insert(QStringLiteral("verdict"), f.verdict);
    if (f.kind == QLatin1String("result")) {
        QJsonArray defects;
        for (const QString& kind : f.defects)
            defects.append(QJsonObject{{QStringLiteral("kind"), kind}, {QStringLiteral("x"), 1},
                                       {QStringLiteral("y"), 2}, {QStringLiteral("width"), 3},
                                       {QStringLiteral("height"), 4}, {QStringLiteral("area"), 9}});
        record.insert(QStringLiteral("result"), QJsonObject{{QStringLiteral("verdict"), f.verdict},
                                                            {QStringLiteral("defect_count"), defects.size()},
                                                            {QStringLiteral("defects"), defects}});
    }
    if (f.kind == QLatin1String("part")) {
        QJsonObject cameras;
        for (const auto& camera : f.cameras)
            cameras.insert(camera.first, QJsonObject{{QStringLiteral("state"), QStringLiteral("result")},
                                                     {QStringLiteral("number"), camera.second}});
        if (!cameras.isEmpty())
            record.insert(QStringLiteral("cameras"), cameras);
    }
    return QJsonDocument(record).toJson(QJsonDocument::Compact);
}

} // namespace HandMadeRecord

#endif // HANDMADERECORD_H
