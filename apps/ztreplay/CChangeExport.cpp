/*
 * Writes a picture of each changed image so that both sides' defects can be compared by eye.
 * write() indexes the comparison's changes by camera and number, then walks the recording once and
 * decodes pixels only for entries found in that index. Each such image is drawn twice, once with
 * each side's defects, joined by sideBySide() and saved. The first failure ends the walk, leaving
 * the files already saved in place and counted in *written.
 */
#include "CChangeExport.h"

#include "DefectPainter.h"
#include "ztRecordingReader.h"

#include <QDir>
#include <QHash>
#include <QPainter>

namespace {

// Between the two sides, in the background's colour.
constexpr int Gap = 16;

// A camera's key as a part of a file name: no folder of the recording's
// choosing, whatever the key holds.
QString fileNamePart(const QString& key)
{
    QString part = key;
    for (QChar& c : part) {
        // Dots, slashes and percent signs all become underscores, so "a/b.c" gives "a_b_c" and
        // nothing in the key can act as a placeholder in the later arg() calls.
        if (!c.isLetterOrNumber() && c != QLatin1Char('-') && c != QLatin1Char('_'))
            c = QLatin1Char('_');
    }
    return part;
}

} // namespace

QImage CChangeExport::sideBySide(const QImage& left, const QImage& right)
{
    // Two images of 640x480 give 1296x480. A null result means the picture could not be allocated,
    // and is returned before a painter is opened on it.
    QImage both(left.width() + Gap + right.width(), std::max(left.height(), right.height()), QImage::Format_RGB32);
    if (both.isNull())
        return both;
    // A new QImage holds undefined pixels; the gap and the area under the shorter image are not
    // painted over later.
    both.fill(Qt::white);
    QPainter painter(&both);
    painter.drawImage(0, 0, left);
    painter.drawImage(left.width() + Gap, 0, right);
    return both;
}

bool CChangeExport::write(const QString& recording, const ResultComparison& comparison, const QString& folder,
                          int* written, QString* error)
{
    *written = 0;
    // With no changes the folder is not made and the recording is not opened.
    if (comparison.changes().isEmpty())
        return true;
    QDir dir(folder);
    if (!dir.mkpath(QStringLiteral("."))) {
        *error = QStringLiteral("%1 cannot be made").arg(folder);
        return false;
    }
    QHash<ReplayResults::Key, const ResultComparison::Change*> wanted;
    for (const ResultComparison::Change& change : comparison.changes())
        wanted.insert(ReplayResults::Key(change.camera, change.number), &change);
    ztRecordingReader reader;
    if (!reader.open(recording, error))
        return false;
    ztRecordingEntry entry;
    while (!wanted.isEmpty() && reader.next(&entry)) {
        if (entry.kind != ztRecordingEntry::Image)
            continue;
        // take() removes the entry, so a repeated number is not exported twice, and the loop stops
        // as soon as wanted is empty. It gives a null pointer for an image that did not change.
        const ResultComparison::Change* change = wanted.take(ReplayResults::Key(entry.camera, entry.number));
        if (!change)
            continue;
        const QImage image = reader.readImage(entry, error);
        if (image.isNull())
            return false;
        const QImage both = sideBySide(DefectPainter::drawDefects(image, change->reference),
                                       DefectPainter::drawDefects(image, change->tested));
        const QString name = QStringLiteral("%1-%2-%3-%4.png")
                                 .arg(fileNamePart(change->camera))
                                 .arg(change->number)
                                 .arg(change->referenceVerdict, change->testedVerdict);
        // The suffix selects the PNG format. save() also returns false for a null image, so a
        // failed sideBySide() ends here.
        if (!both.save(dir.filePath(name))) {
            *error = QStringLiteral("%1 cannot be written").arg(dir.filePath(name));
            return false;
        }
        ++*written;
    }
    return true;
}
