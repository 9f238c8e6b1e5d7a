#ifndef REPLAYRESULTS_H
#define REPLAYRESULTS_H

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QVariantMap>

#include <cstdint>

// The results of one algorithm build on a recording, by camera and the
// recorded image's number (the number the station gave the image when it
// was recorded, so that a station's own results file lines up with them).
//
// Written as ztreplay's results file: one line per result map, compact
// JSON {"camera": key, "number": n, "result": map}, lines in camera and
// number order, the maps without the members that differ from one run to
// the next (stableMap): the same build on the same recording writes the
// same bytes. The file reads back here, and so does a station's results
// file (zthost's lines, whose "camera", "number" or "image" {"number"} and
// "result" members are the same); its lines of other kinds (lost images,
// parts) are passed over.
//
// A value: one thread at a time.
class ReplayResults
{
public:
    using Key = QPair<QString, int64_t>; // camera, number

    // The map without the members that change from run to run whatever the
    // algorithm decides: the library's "frame" entry (arrival and stage
    // times), and the shipped algorithms' "processing_us", "image_tag" and
    // "image_key".
    static QVariantMap stableMap(const QVariantMap& result);
    // "OK", "NG" or "error" (a crash report, "ui_error", or the algorithm's
    // own "error" verdict); empty when the map holds no verdict.
    static QString verdictOf(const QVariantMap& result);

    // Appends a result map of the image, kept as stableMap() has it.
    void add(const QString& camera, int64_t number, const QVariantMap& result);
    // The verdict alone, as a recording's index holds it.
    void addVerdict(const QString& camera, int64_t number, const QString& verdict);

    // The file's bytes, as described above.
    QByteArray toBytes() const;
    // false, with the reason naming path and the line, when the file cannot
    // be read or a line is no JSON object; lines without a result are
    // passed over.
    bool read(const QString& path, QString* error);

    bool contains(const Key& key) const { return m_results.contains(key); }
    // The maps of an image, in the order they came; the last one decides.
    QList<QVariantMap> maps(const Key& key) const { return m_results.value(key); }
    // The image's last map; empty when it has none.
    QVariantMap last(const Key& key) const;
    QList<Key> keys() const { return m_results.keys(); }
    int images() const { return m_results.size(); }

private:
    QMap<Key, QList<QVariantMap>> m_results;
};

#endif // REPLAYRESULTS_H
