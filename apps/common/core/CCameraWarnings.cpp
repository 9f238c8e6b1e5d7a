#include "CCameraWarnings.h"

namespace {

// The line logged before the current one in this thread.
thread_local QString t_previous;

const QRegularExpression& poolFailure()
{
    static const QRegularExpression line(QStringLiteral("^\\S+ failed in camera (.*) - CCameraPool$"));
    return line;
}

} // namespace

CCameraWarnings::CCameraWarnings(MessageRouter::Sink& next)
    : m_next(next)
{
}

void CCameraWarnings::setKeys(const QStringList& keys)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_namedBy.clear();
    for (const QString& key : keys) {
        m_namedBy.insert(key, QRegularExpression(QStringLiteral("(^|[^\\w])%1([^\\w]|$)")
                                                     .arg(QRegularExpression::escape(key))));
    }
}

QString CCameraWarnings::lastAbout(const QString& key) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_last.value(key);
}

QString CCameraWarnings::firstAbout(const QString& key) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_first.value(key);
}

QString CCameraWarnings::firstWarning() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_firstWarning;
}

QString CCameraWarnings::notInspected() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_notInspected;
}

void CCameraWarnings::noteLocked(const QString& key, const QString& warning)
{
    m_last.insert(key, warning);
    if (!m_first.contains(key))
        m_first.insert(key, warning);
}

void CCameraWarnings::message(QtMsgType type, const QString& text)
{
    if (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg) {
        const QRegularExpressionMatch failure = poolFailure().match(text);
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_firstWarning.isEmpty())
            m_firstWarning = text;
        if (text.startsWith(QLatin1String("Images will not be inspected")))
            m_notInspected = text;
        if (failure.hasMatch() && m_namedBy.contains(failure.captured(1))) {
            const QString reason = t_previous.isEmpty() || poolFailure().match(t_previous).hasMatch()
                                       ? text
                                       : t_previous + QStringLiteral("; then ") + text;
            noteLocked(failure.captured(1), reason);
        } else {
            for (auto it = m_namedBy.constBegin(); it != m_namedBy.constEnd(); ++it) {
                if (it.value().match(text).hasMatch())
                    noteLocked(it.key(), text);
            }
        }
    }
    t_previous = text;
    m_next.message(type, text);
}
