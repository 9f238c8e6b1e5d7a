#include "MessageRouter.h"

#include "CCameraTally.h"
#include "ztLogCategories.h"

#include <atomic>
#include <cstdio>

namespace {

std::atomic<MessageRouter::Sink*> s_sink{nullptr};
std::atomic<bool> s_verbose{false};
std::atomic<int64_t> s_refusedWithoutCamera{0};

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
    if ((type == QtDebugMsg || type == QtInfoMsg) && !s_verbose)
        return;
    if (MessageRouter::Sink* sink = s_sink)
        sink->message(type, category, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(MessageRouter::line(type, message)));
}

} // namespace

void MessageRouter::install(Sink* sink, bool verbose)
{
    s_sink = sink;
    s_verbose = verbose;
    qInstallMessageHandler(&handle);
}

void MessageRouter::uninstall()
{
    qInstallMessageHandler(nullptr);
    s_sink = nullptr;
}

int64_t MessageRouter::refusedWithoutCamera()
{
    return s_refusedWithoutCamera;
}

QString MessageRouter::line(QtMsgType type, const QString& text)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(levelName(type)), text);
}
