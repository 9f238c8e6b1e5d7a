#ifndef MESSAGECAPTURE_H
#define MESSAGECAPTURE_H

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <mutex>

// Records every Qt message while it lives, from any thread, so that tests can
// assert the library's log texts and their levels. Messages still go on to
// the handler that was installed before. One capture at a time.
class MessageCapture
{
public:
    struct Message
    {
        QtMsgType type;
        QString text;
        QByteArray category; // "default" for a line logged without one
    };

    MessageCapture();
    ~MessageCapture();
    MessageCapture(const MessageCapture&) = delete;
    MessageCapture& operator=(const MessageCapture&) = delete;

    QList<Message> messages() const;
    // Messages of that level whose text equals text exactly.
    int count(QtMsgType type, const QString& text) const;
    // Messages of that level whose text contains part.
    int countContaining(QtMsgType type, const QString& part) const;
    void clear();

private:
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& text);

    QtMessageHandler m_previous;
    // the mutex protects the list below; messages arrive from camera and worker threads
    mutable std::mutex m_mutex;
    QList<Message> m_messages;
};

#endif // MESSAGECAPTURE_H
