#ifndef MESSAGEROUTER_H
#define MESSAGEROUTER_H

#include <QString>
#include <QtGlobal>

#include <cstdint>

class CTallySet;

// A host's Qt message handler: the library and the plug-ins log through Qt,
// each line in the category of its area (common/ztLogCategories.h). It
// counts the library's "Cache OverFlow" warnings, one per frame refused at
// the queue limit and written in the intake's category, instead of passing
// them on, and hands every other message to the host's sink with its
// category. A line a logging rule turns off (QT_LOGGING_RULES) never reaches
// it: with "zt.intake.warning=false" refusals are no longer counted.
//
// The warning names no camera. The library writes it in the thread that
// pushed the frame, so a refusal is put down to the camera that thread last
// tagged an image for (CCameraTally::taggedOnThisThread); a thread that has
// tagged none yet, such as that of a camera refused from its first frame on,
// counts only in refusedWithoutCamera(). A plug-in that pushed for several
// cameras from one thread would blur that; the virtual camera does not.
//
// The library's "Display behind, camera <key>: <n> images not shown" lines
// name their camera: the router adds n to that camera's tally once the host
// has told it the tallies (countDisplaysFor), and passes the line on.
//
// One router per process. Messages arrive from any thread.
namespace MessageRouter {

// Where the messages go. Called from whichever thread logged the
// message, so it must be thread-safe and quick.
class Sink
{
public:
    virtual ~Sink() = default;
    // category is the line's, as QMessageLogContext::category names it
    // ("default" for a line logged without one, and for a host's own lines);
    // valid during the call only.
    virtual void message(QtMsgType type, const char* category, const QString& text) = 0;
    // Whether message() writes the line to standard error and nowhere
    // else: such a sink is left out for a line the journal took already.
    virtual bool writesStandardErrorOnly() const { return false; }
};

// sink stays the caller's and must outlive uninstall(). Debug and info
// messages reach it only when verbose. Host's thread.
void install(Sink* sink, bool verbose);
void uninstall();
// The tallies that displays not shown are counted in; null for none. They
// stay the caller's, filled before and unchanged while the router reads
// them, until uninstall() or another call. Host's thread.
void countDisplaysFor(const CTallySet* tallies);
int64_t refusedWithoutCamera();
// "warning: text", as a log line shows a message.
QString line(QtMsgType type, const QString& text);

} // namespace MessageRouter

#endif // MESSAGEROUTER_H
