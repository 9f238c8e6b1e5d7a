#ifndef NOTIFYSOCKET_H
#define NOTIFYSOCKET_H

#include <QByteArrayList>
#include <QString>

// What a service manager hears from the process it runs: the datagram
// socket a program's sd_notify() writes to when NOTIFY_SOCKET names it, as
// systemd's is. Bound at a path of the test's own. Test's thread only.
class NotifySocket
{
public:
    explicit NotifySocket(const QString& path);
    ~NotifySocket();
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;

    bool isValid() const { return m_fd >= 0; }
    QString path() const { return m_path; }
    // The datagrams that came since the last call, in order, without waiting.
    QByteArrayList take();

private:
    const QString m_path;
    int m_fd = -1;
};

#endif // NOTIFYSOCKET_H
