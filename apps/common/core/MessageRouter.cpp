/*
 * Receives the process's Qt messages and sorts them: refused-frame warnings become counts,
 * display-behind warnings are counted and passed on, and the rest goes to the sink or, with none
 * set, to standard error. The shared state is atomic because the host's thread sets it while
 * handle() reads it on whichever thread logs.
 */
#include "MessageRouter.h"

#include "CCameraTally.h"
#include "CTallySet.h"
#include "ztLogCategories.h"

#include <atomic>
#include <cstdio>

namespace {

std::atomic<MessageRouter::Sink*> s_sink{nullptr};
std::atomic<bool> s_verbose{false};
// Runs on for the life of the process: neither install() nor uninstall() resets it.
std::atomic<int64_t> s_refusedWithoutCamera{0};
std::atomic<const CTallySet*> s_tallies{nullptr};

const char* levelName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg: return "debug";
    case QtInfoMsg: return "info";
    case QtWarningMsg: return "warning";
    case QtCriticalMsg: return "critical";
    case QtFatalMsg: return "fatal";
    }
    return "message";
}

// "Display behind, camera <key>: <n> images not shown": n for the key's
// tally. The key may hold ": " itself; the count is after the last.
void countNotShown(const QString& message)
{
    static const QLatin1String prefix("Display behind, camera ");
    static const QLatin1String suffix(" images not shown");
    const CTallySet* tallies = s_tallies;
    if (!tallies || !message.startsWith(prefix) || !message.endsWith(suffix))
        return;
    // For "Display behind, camera a: b: 12 images not shown" this is "a: b: 12", which the last ":
    // " splits into the key "a: b" and the count 12.
    const QString named = message.mid(prefix.size(), message.size() - prefix.size() - suffix.size());
    const int colon = named.lastIndexOf(QLatin1String(": "));
    bool ok = false;
    const qlonglong images = colon < 0 ? 0 : named.mid(colon + 2).toLongLong(&ok);
    // Also ends the case without a ": ", where nothing was parsed and ok is still false.
    if (!ok || images <= 0)
        return;
    if (CCameraTally* camera = tallies->byKey(named.left(colon)))
        camera->countNotShown(images);
}

void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const char* category = context.category ? context.category : "default";
    // the one message that comes with every refused frame: counted, not shown
    if (type == QtWarningMsg && qstrcmp(category, ztLogCategories::Intake) == 0
        && message.startsWith(QLatin1String("Cache OverFlow"))) {
        if (CCameraTally* camera = CCameraTally::taggedOnThisThread())
            camera->countRefused();
        else
            ++s_refusedWithoutCamera;
        return;
    }
    if (type == QtWarningMsg && qstrcmp(category, ztLogCategories::Delivery) == 0)
        countNotShown(message);
    if ((type == QtDebugMsg || type == QtInfoMsg) && !s_verbose)
        return;
    // The pointer is loaded once, so uninstall() cannot turn it null between the test and the
    // call.
    if (MessageRouter::Sink* sink = s_sink)
        sink->message(type, category, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(MessageRouter::line(type, message)));
}

} // namespace

void MessageRouter::install(Sink* sink, bool verbose)
{
    // Sink and level are set before the handler goes in, so the first message it gets already
    // finds both.
    s_sink = sink;
    s_verbose = verbose;
    qInstallMessageHandler(&handle);
}

void MessageRouter::uninstall()
{
    qInstallMessageHandler(nullptr);
    s_sink = nullptr;
    s_tallies = nullptr;
}

void MessageRouter::countDisplaysFor(const CTallySet* tallies)
{
    s_tallies = tallies;
}

int64_t MessageRouter::refusedWithoutCamera()
{
    return s_refusedWithoutCamera;
}

QString MessageRouter::line(QtMsgType type, const QString& text)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(levelName(type)), text);
}
