/*
 * Reads, filters and checks station records, which are passed around as raw JSON bytes and parsed
 * anew where a field is needed. The two checks return an empty string for success:
 * envelopeProblem() stops at the first bad record, while schemaProblems() hands the whole list to
 * a separate Python process.
 */
#include "StationRecords.h"

#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

QList<QByteArray> StationRecords::read(const QString& path)
{
    QFile file(path);
    QList<QByteArray> all;
    // A file that cannot be opened gives the same empty list as an empty one.
    if (!file.open(QIODevice::ReadOnly))
        return all;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (!line.isEmpty())
            all.append(line);
    }
    return all;
}

QJsonObject StationRecords::objectOf(const QByteArray& record)
{
    // Broken JSON, or a top level that is no object, gives an empty object, so kindOf() is then
    // empty too.
    return QJsonDocument::fromJson(record).object();
}

QString StationRecords::kindOf(const QByteArray& record)
{
    return objectOf(record).value(QStringLiteral("kind")).toString();
}

QList<QByteArray> StationRecords::ofKind(const QList<QByteArray>& records, const QString& kind, const QString& camera)
{
    QList<QByteArray> found;
    for (const QByteArray& record : records) {
        const QJsonObject object = objectOf(record);
        if (object.value(QStringLiteral("kind")).toString() == kind
            && (camera.isEmpty() || object.value(QStringLiteral("camera")).toString() == camera))
            found.append(record);
    }
    return found;
}

QString StationRecords::envelopeProblem(const QList<QByteArray>& records)
{
    static const QStringList kinds{"result", "part", "lost", "state", "stats", "reply", "error", "station", "alarm"};
    static const QRegularExpression utcWithMs(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$"));
    // A run not seen yet counts as 0, so its first seq must be at least 1. Gaps pass and runs may
    // interleave: 1, 2, 5 is fine, 5 after 5 is not.
    QHash<QString, qint64> lastSeq; // by run
    for (const QByteArray& record : records) {
        QJsonParseError error;
        const QJsonObject object = QJsonDocument::fromJson(record, &error).object();
        const QString run = object.value(QStringLiteral("run")).toString();
        // A missing or non-numeric seq becomes -1, which fails the comparison with any earlier
        // number.
        const qint64 seq = qint64(object.value(QStringLiteral("seq")).toDouble(-1));
        QString wrong;
        // The order matters: the first fault found is the one told, and the field checks mean
        // something only once the record has parsed.
        if (error.error != QJsonParseError::NoError || object.isEmpty())
            wrong = QStringLiteral("no JSON object");
        else if (object.value(QStringLiteral("schema")).toInt() != 1)
            wrong = QStringLiteral("schema not 1");
        else if (!kinds.contains(object.value(QStringLiteral("kind")).toString()))
            wrong = QStringLiteral("unknown kind");
        else if (object.value(QStringLiteral("station")).toString().isEmpty() || run.isEmpty())
            wrong = QStringLiteral("no station or run");
        else if (!utcWithMs.match(object.value(QStringLiteral("time")).toString()).hasMatch())
            wrong = QStringLiteral("time not UTC with ms");
        else if (seq <= lastSeq.value(run, 0))
            wrong = QStringLiteral("seq %1 after %2").arg(seq).arg(lastSeq.value(run, 0));
        if (!wrong.isEmpty())
            return wrong + QStringLiteral(": ") + QString::fromUtf8(record.left(300));
        lastSeq.insert(run, seq);
    }
    return QString();
}

QString StationRecords::schemaProblems(const QList<QByteArray>& records)
{
    QProcess check;
    check.start(QStringLiteral("/usr/bin/python3"),
                {QStringLiteral(ZT_TEST_RECORD_VALIDATOR), QStringLiteral(ZT_TEST_SCHEMA_DIR)});
    if (!check.waitForStarted(30000))
        return QStringLiteral("the schema check did not start: ") + check.errorString();
    // The validator gets one record per line, so a record must hold no line break of its own.
    for (const QByteArray& record : records)
        check.write(record + '\n');
    // Ends the validator's input; what is still buffered is written first, during the wait below.
    check.closeWriteChannel();
    if (!check.waitForFinished(60000)) {
        check.kill();
        check.waitForFinished();
        return QStringLiteral("the schema check did not end within a minute");
    }
    // Standard output comes first because the summary is looked for at the very start: 3 records
    // need "3 records checked, 0 not valid".
    const QString said = QString::fromUtf8(check.readAllStandardOutput() + check.readAllStandardError()).trimmed();
    if (check.exitStatus() != QProcess::NormalExit || check.exitCode() != 0)
        return QStringLiteral("%1 records, not all valid:\n%2").arg(records.size()).arg(said);
    // every record read, none left out
    if (!said.startsWith(QStringLiteral("%1 records checked, 0 not valid").arg(records.size())))
        return QStringLiteral("the schema check read other than the %1 records given: %2").arg(records.size()).arg(said);
    return QString();
}
