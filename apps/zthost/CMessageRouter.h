#ifndef CMESSAGEROUTER_H
#define CMESSAGEROUTER_H

#include <QString>
#include <QtGlobal>

#include <cstdint>

class CStatusPrinter;

// zthost's Qt message handler: the library and the plug-ins log through Qt.
// It counts the library's "Cache OverFlow" warnings, one per frame refused at
// the queue limit, instead of printing them, and hands every other message to
// the status printer, so that it stands above the live status, not in it.
//
// The warning names no camera. The library writes it in the thread that
// pushed the frame, so a refusal is put down to the camera that thread last
// tagged an image for (CCameraTally::taggedOnThisThread); a thread that has
// tagged none yet, such as that of a camera refused from its first frame on,
// counts only in refusedWithoutCamera(). A plug-in that pushed for several
// cameras from one thread would blur that; the virtual camera does not.
//
// Messages arrive from any thread.
class CMessageRouter
{
public:
    // printer stays installed until uninstall(). Debug and info messages are
    // printed only when verbose.
    static void install(CStatusPrinter* printer, bool verbose);
    static void uninstall();
    static int64_t refusedWithoutCamera();

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message);
};

#endif // CMESSAGEROUTER_H
