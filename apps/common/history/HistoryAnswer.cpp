/*
 * Prints a query's rows as text in UTF-8. format() picks one of three writers, and each walks the
 * same columns and rows but has its own function to turn a cell into text or a JSON value. That
 * function goes by the QVariant's type, so whoever fills the rows decides the output by the types
 * stored: a QDateTime is written as a time, a QByteArray as a record's JSON. A row shorter than
 * the columns gives empty cells, because QList::value() returns a null QVariant past the end.
 */
#include "HistoryAnswer.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace {

QString utc(const QDateTime& time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

QString tableCell(const QVariant& cell)
{
    if (cell.type() == QVariant::DateTime)
        return cell.toDateTime().toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    // One decimal for a terminal: 97.46 is shown as 97.5. CSV and JSON keep the number as it is.
    if (cell.type() == QVariant::Double)
        return QString::number(cell.toDouble(), 'f', 1);
    return cell.toString();
}

QString csvCell(const QVariant& cell)
{
    QString text;
    if (cell.type() == QVariant::DateTime)
        text = utc(cell.toDateTime());
    else if (cell.type() == QVariant::ByteArray)
        text = QString::fromUtf8(cell.toByteArray());
    else
        text = cell.toString();
    // A cell with a quote, comma or line break must be quoted, or it would split into more cells
    // or rows. Quotes inside are doubled: a"b becomes "a""b".
    if (text.contains(QLatin1Char('"')) || text.contains(QLatin1Char(',')) || text.contains(QLatin1Char('\n'))
        || text.contains(QLatin1Char('\r'))) {
        text.replace(QLatin1Char('"'), QLatin1String("\"\""));
        text = QLatin1Char('"') + text + QLatin1Char('"');
    }
    return text;
}

QJsonValue jsonCell(const QVariant& cell)
{
    if (cell.isNull())
        return QJsonValue::Null;
    switch (cell.type()) {
    case QVariant::DateTime:
        return utc(cell.toDateTime());
    case QVariant::ByteArray:
        // Nested as an object, not as a string of escaped JSON. Text that does not parse as an
        // object gives an empty one.
        return QJsonDocument::fromJson(cell.toByteArray()).object();
    case QVariant::LongLong:
    case QVariant::Int:
        return cell.toLongLong();
    case QVariant::Double:
        return cell.toDouble();
    default:
        return cell.toString();
    }
}

} // namespace

QByteArray HistoryAnswer::format(Format format) const
{
    switch (format) {
    case Csv:
        return csv();
    case Json:
        return json();
    case Table:
        break;
    }
    return table();
}

QByteArray HistoryAnswer::table() const
{
    QList<int> shown;
    for (int c = 0; c < columns.size(); ++c) {
        if (columns[c].inTable)
            shown.append(c);
    }
    QList<QStringList> cells;
    QList<int> widths;
    QStringList header;
    for (int c : shown) {
        header.append(columns[c].name);
        widths.append(columns[c].name.size());
    }
    // The first pass makes all cell texts and finds the widest of each column; nothing can be
    // printed before that, as the header is padded to the same widths.
    for (const QVariantList& row : rows) {
        QStringList line;
        for (int i = 0; i < shown.size(); ++i) {
            line.append(tableCell(row.value(shown[i])));
            widths[i] = std::max(widths[i], line.last().size());
        }
        cells.append(line);
    }
    QString out;
    auto append = [&](const QStringList& line) {
        QString text;
        for (int i = 0; i < line.size(); ++i)
            text += (i ? QStringLiteral("  ") : QString()) + line[i].leftJustified(widths[i]);
        // The padding of the last cells is cut, so lines have no trailing spaces.
        while (text.endsWith(QLatin1Char(' ')))
            text.chop(1);
        out += text + QLatin1Char('\n');
    };
    append(header);
    for (const QStringList& line : cells)
        append(line);
    return out.toUtf8();
}

QByteArray HistoryAnswer::csv() const
{
    QStringList header;
    for (const Column& column : columns)
        header.append(csvCell(column.name));
    QString out = header.join(QLatin1Char(',')) + QStringLiteral("\r\n");
    for (const QVariantList& row : rows) {
        QStringList line;
        for (int c = 0; c < columns.size(); ++c)
            line.append(csvCell(row.value(c)));
        out += line.join(QLatin1Char(',')) + QStringLiteral("\r\n");
    }
    return out.toUtf8();
}

QByteArray HistoryAnswer::json() const
{
    QJsonArray array;
    for (const QVariantList& row : rows) {
        QJsonObject object;
        for (int c = 0; c < columns.size(); ++c)
            object.insert(columns[c].name, jsonCell(row.value(c)));
        array.append(object);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Indented);
}
