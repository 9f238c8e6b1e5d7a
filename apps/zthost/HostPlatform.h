#ifndef HOSTPLATFORM_H
#define HOSTPLATFORM_H

#include <QString>

class QFile;
class QFileDevice;

// The facts about the machine that zthost asks the operating system for.
// Everything platform-specific of zthost stays behind these functions.

// True when every network interface the process can reach is a loopback
// one, as in a private network namespace (unshare -n): nothing sent can
// leave the machine.
bool onlyLoopbackNetwork();

// Opens path into file for appending, unbuffered, created when it is not
// there, never truncated, without ever waiting: a regular file, or a character device such as
// /dev/null. Anything else (a FIFO, whose reader could hold every write up or
// never come, a socket, a folder) is refused; false with the reason in *error.
bool openForWriting(QFile& file, const QString& path, QString* error);

// True when path still names the file open in file: false once it has been
// removed or replaced, when what was written to it is out of reach.
bool stillNamesOpenFile(const QFile& file, const QString& path);

// Writes all of bytes to the open file, past Qt's buffer, so that a disk
// that takes only part of them says why (Qt reports a short write as an
// "Unknown error"); false with the system's reason. *written: how many
// bytes did go.
bool writeAll(QFileDevice& file, const QByteArray& bytes, qint64* written, QString* error);

// Writes what the system still holds of file to its disk, then closes it;
// false with the system's reason when either fails, when what was written
// may not all be there.
bool finishWriting(QFile& file, QString* error);

// A write to a reader that is gone fails with EPIPE, reported as any other
// write failure, instead of ending the process before it stops its cameras.
void ignoreBrokenPipes();

#endif // HOSTPLATFORM_H
