#ifndef HTTPGET_H
#define HTTPGET_H

#include <QByteArray>
#include <QString>

// An HTTP GET of a test's own server on loopback, made by curl as a
// process of its own: no thread of a network library inside the test, which
// ThreadSanitizer could not see through.
//
// The test's thread only.
namespace HttpGet {

struct Reply
{
    int status = 0; // 0: no answer, with the reason in error
    QString contentType;
    QByteArray body;
    QString error;
};

// Waits up to 10 s.
Reply get(const QString& url);

} // namespace HttpGet

#endif // HTTPGET_H
