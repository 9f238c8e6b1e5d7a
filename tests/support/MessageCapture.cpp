#include "MessageCapture.h"

#include <atomic>

namespace {
std::atomic<MessageCapture*> s_current{nullptr};
}

MessageCapture::MessageCapture()
{
    s_current.store(this);
    m_previous = qInstallMessageHandler(&MessageCapture::handler);
}

MessageCapture::~MessageCapture()
{
    qInstallMessageHandler(m_previous);
    s_current.store(nullptr);
}

QList<MessageCapture::Message> MessageCapture::messages() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_messages;
}

int MessageCapture::count(QtMsgType type, const QString& text) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    int n = 0;
    for (const Message& m : m_messages)
        n += (m.type == type && m.text == text) ? 1 : 0;
    return n;
}

int MessageCapture::countContaining(QtMsgType type, const QString& part) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    int n = 0;
    for (const Message& m : m_messages)
        n += (m.type == type && m.text.contains(part)) ? 1 : 0;
    return n;
}

void MessageCapture::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_messages.clear();
}

void MessageCapture::handler(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    MessageCapture* self = s_current.load();
    if (!self)
        return;
    {
        std::lock_guard<std::mutex> lock(self->m_mutex);
        self->m_messages.append(Message{type, text, QByteArray(context.category)});
    }
    if (self->m_previous)
        self->m_previous(type, context, text);
}
