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

void CCameraWarnings::message(QtMsgType type, const QString& text)
{
    if (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg) {
        const QRegularExpressionMatch failure = poolFailure().match(text);
        std::lock_guard<std::mutex> lock(m_mutex);
        if (failure.hasMatch() && m_namedBy.contains(failure.captured(1))) {
            const QString reason = t_previous.isEmpty() || poolFailure().match(t_previous).hasMatch()
                                       ? text
                                       : t_previous + QStringLiteral("; then ") + text;
            m_last.insert(failure.captured(1), reason);
        } else {
            for (auto it = m_namedBy.constBegin(); it != m_namedBy.constEnd(); ++it) {
                if (it.value().match(text).hasMatch())
                    m_last.insert(it.key(), text);
            }
        }
    }
    t_previous = text;
    m_next.message(type, text);
}
