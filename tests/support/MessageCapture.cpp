#include "MessageCapture.h"

namespace {
// The capture in force. The lock keeps it alive while another thread's
// message is being recorded into it: a capture goes away only once every
// handler call that found it has let go of it, never under one.
std::mutex s_currentMutex;
MessageCapture* s_current = nullptr;
} // namespace

MessageCapture::MessageCapture()
{
    std::lock_guard<std::mutex> lock(s_currentMutex);
    m_previous = qInstallMessageHandler(&MessageCapture::handler);
    s_current = this;
}

MessageCapture::~MessageCapture()
{
    std::lock_guard<std::mutex> lock(s_currentMutex);
    qInstallMessageHandler(m_previous);
    s_current = nullptr;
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
    QtMessageHandler previous = nullptr;
    {
        std::lock_guard<std::mutex> current(s_currentMutex);
        MessageCapture* self = s_current;
        if (!self)
            return;
        {
            std::lock_guard<std::mutex> lock(self->m_mutex);
            self->m_messages.append(Message{type, text, QByteArray(context.category)});
        }
        previous = self->m_previous;
    }
    // outside the lock: the previous handler may be slow, and may log itself
    if (previous)
        previous(type, context, text);
}
