/*
 * Sits in the chain of log sinks, sorts warnings by the camera they concern and passes each line
 * on to the next sink. message() classifies a line by its level, category and text, and files it
 * under the pool failure's camera or under the cameras whose keys it contains. Two thread-local
 * values remember the preceding line, so that a failure can be joined to its reason even while
 * other threads log. The key patterns come from setKeys(); until it is called no line is filed
 * under a camera, though the log-wide first warning is kept.
 */
#include "CCameraWarnings.h"

#include "ztLogCategories.h"

namespace {

// The line logged before the current one in this thread, and whether it was
// a pool failure.
thread_local QString t_previous;
// Keeps one failure from being taken as the reason for the next.
thread_local bool t_previousFailed = false;

// The key of the camera that the pool's failure line names; empty for any
// other line, a plug-in's that happens to read the same included.
QString poolFailure(const char* category, const QString& text)
{
    // From "IOpen failed in camera left - CCameraPool" this captures "left"; without a match
    // captured(1) is empty.
    static const QRegularExpression line(QStringLiteral("^\\S+ failed in camera (.*) - CCameraPool$"));
    if (qstrcmp(category, ztLogCategories::Camera) != 0)
        return QString();
    return line.match(text).captured(1);
}

} // namespace

CCameraWarnings::CCameraWarnings(MessageRouter::Sink& next)
    : m_next(next)
{
}

void CCameraWarnings::setKeys(const QStringList& keys)
{
    ztMutexLocker lock(m_mutex);
    m_namedBy.clear();
    for (const QString& key : keys) {
        // The key must stand between non-word characters or at an end of the line: "cam1" is found
        // in "cam1: timeout" but not in "cam10: timeout". Escaping keeps a '.' or '+' in a key
        // literal.
        m_namedBy.insert(key, QRegularExpression(QStringLiteral("(^|[^\\w])%1([^\\w]|$)")
                                                     .arg(QRegularExpression::escape(key))));
    }
}

QString CCameraWarnings::lastAbout(const QString& key) const
{
    ztMutexLocker lock(m_mutex);
    return m_last.value(key);
}

QString CCameraWarnings::firstAbout(const QString& key) const
{
    ztMutexLocker lock(m_mutex);
    return m_first.value(key);
}

QString CCameraWarnings::firstWarning() const
{
    ztMutexLocker lock(m_mutex);
    return m_firstWarning;
}

QString CCameraWarnings::notInspected() const
{
    ztMutexLocker lock(m_mutex);
    return m_notInspected;
}

QStringList CCameraWarnings::camerasNamedBy(const char* category, const QString& text) const
{
    const QString failed = poolFailure(category, text);
    ztMutexLocker lock(m_mutex);
    return camerasNamedByLocked(failed, text);
}

QStringList CCameraWarnings::camerasNamedByLocked(const QString& failed, const QString& text) const
{
    // A failure line names its camera exactly, so the patterns are skipped; otherwise another key
    // occurring in the line would match as well. An unconfigured key falls through to them.
    if (!failed.isEmpty() && m_namedBy.contains(failed))
        return {failed};
    QStringList keys;
    for (auto it = m_namedBy.constBegin(); it != m_namedBy.constEnd(); ++it) {
        if (it.value().match(text).hasMatch())
            keys.append(it.key());
    }
    return keys;
}

void CCameraWarnings::noteLocked(const QString& key, const QString& warning)
{
    m_last.insert(key, warning);
    if (!m_first.contains(key))
        m_first.insert(key, warning);
}

bool CCameraWarnings::isInformation(const char* category, const QString& text)
{
    return qstrcmp(category, ztLogCategories::Delivery) == 0 && text.startsWith(QLatin1String("Display behind"));
}

void CCameraWarnings::message(QtMsgType type, const char* category, const QString& text)
{
    const bool warns = (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg)
                       && !isInformation(category, text);
    const QString failed = warns ? poolFailure(category, text) : QString();
    if (warns) {
        ztMutexLocker lock(m_mutex);
        if (m_firstWarning.isEmpty())
            m_firstWarning = text;
        if (qstrcmp(category, ztLogCategories::Algorithm) == 0
            && text.startsWith(QLatin1String("Images will not be inspected")))
            m_notInspected = text;
        if (!failed.isEmpty() && m_namedBy.contains(failed)) {
            // A plug-in's "no link" followed by the failure line becomes "no link; then IOpen
            // failed in camera ...".
            const QString reason = t_previous.isEmpty() || t_previousFailed
                                       ? text
                                       : t_previous + QStringLiteral("; then ") + text;
            noteLocked(failed, reason);
        } else {
            for (const QString& key : camerasNamedByLocked(QString(), text))
                noteLocked(key, text);
        }
    }
    // Set for lines of every level, as the reason before a failure need not be a warning.
    t_previous = text;
    t_previousFailed = !failed.isEmpty();
    // The lock has been released by now, so the next sink does not run under it.
    m_next.message(type, category, text);
}
