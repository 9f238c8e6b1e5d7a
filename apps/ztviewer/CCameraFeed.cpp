/*
 * Matches a camera's display images with the results that arrive later and keeps the newest pair
 * for the window to fetch. offerDisplay and offerResult fill the shown frame and mark it dirty;
 * takeDirty tells the window once. Beside that it tracks the camera's state and messages, and
 * decides which reason accompanies a failed command.
 */
#include "CCameraFeed.h"

#include "CCameraTally.h"
#include "DefectPainter.h"
#include "DisplayColour.h"

#include <QDir>

CCameraFeed::CCameraFeed(CCameraTally* tally, const CameraRecord& record, QObject* parent)
    : QObject(parent)
    , m_tally(tally)
    , m_record(record)
{
}

const QString& CCameraFeed::key() const
{
    return m_tally->key();
}

void CCameraFeed::setRecord(const CameraRecord& record)
{
    m_record = record;
}

void CCameraFeed::offerDisplay(const QImage& image)
{
    // Queued before counting, so a later result can still find it. With 8 slots, the ninth image
    // in a row without a pair is the first shown bare.
    m_pairing.offer(image);
    // results that stop coming leave the newest image shown, without boxes
    if (++m_unpaired > PairingSlots) {
        m_shown = ShownFrame{image, QVariantMap(), -1, false};
        m_dirty = true;
    }
}

void CCameraFeed::offerResult(int64_t number, const QVariantMap& result)
{
    // a late result of an image older than the shown one: the newest wins
    if (m_shown.hasResult && number <= m_shown.number)
        return;
    QImage image;
    if (!m_pairing.take(result, &image))
        return;
    // Images older than this pair would never be shown any more, as the newest wins.
    m_pairing.dropBefore(result);
    m_unpaired = 0;
    m_shown = ShownFrame{image, result, number, true};
    m_dirty = true;
}

bool CCameraFeed::takeDirty()
{
    const bool dirty = m_dirty;
    m_dirty = false;
    return dirty;
}

int CCameraFeed::state() const
{
    return m_tally->state;
}

void CCameraFeed::setState(int state)
{
    // Reading the same state back again signals nothing.
    if (state == m_tally->state)
        return;
    m_tally->state = state;
    // Cleared before the signal, so that whoever handles stateChanged already finds the start's
    // failure gone.
    if (state == CameraState::Running)
        m_startFailure.clear();
    emit stateChanged(state);
}

void CCameraFeed::setStartFailure(const QString& text)
{
    m_startFailure = text;
}

void CCameraFeed::commandGiven()
{
    m_startFailure.clear();
}

void CCameraFeed::commandDone(int state, bool ok)
{
    // a command of the line's, or the operator's: the start is history
    m_startFailure.clear();
    // what the camera logged just before; a reason from long ago is none
    const bool recent = m_lastMessageAt.isValid() && m_lastMessageAt.msecsTo(QDateTime::currentDateTimeUtc()) < 5000;
    // A message logged 3 s ago is given as the reason; one from 6 s ago is not.
    QString reason;
    if (!ok)
        reason = recent ? m_lastMessage : tr("the library logged no reason for it");
    emit commandFinished(state, ok, reason);
}

void CCameraFeed::noteMessage(const QString& text)
{
    m_lastMessage = text;
    ++m_messageCount;
    m_lastMessageAt = QDateTime::currentDateTimeUtc();
    if (m_startFailure.isEmpty())
        emit messageNoted(text);
}

QString CCameraFeed::saveSnapshot(const ShownFrame& frame, QString* error) const
{
    // A null image, as before the first frame, ends here, before any folder is made.
    const QImage colour = DisplayColour::toRgb32(frame.display, m_record.format);
    if (colour.isNull()) {
        *error = tr("no image to save");
        return QString();
    }
    const QDir folder(QStringLiteral("snapshots"));
    if (!QDir().mkpath(folder.path())) {
        *error = tr("cannot create the folder %1").arg(folder.absolutePath());
        return QString();
    }
    const QString path = folder.absoluteFilePath(CCameraTally::snapshotFileName(key(), frame.number));
    if (!DefectPainter::drawDefects(colour, frame.result).save(path, "PNG")) {
        *error = tr("cannot write %1").arg(path);
        return QString();
    }
    return path;
}
