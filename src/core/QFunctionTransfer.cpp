#include "core/QFunctionTransfer.h"

#include "ztTsan.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaType>

namespace {

// Carries a plain function to the owning thread: the event is all that is
// allocated, and Qt frees it after delivery.
class CallEvent : public QEvent
{
public:
    explicit CallEvent(void (*call)())
        : QEvent(type())
        , call(call)
    {
    }

    static QEvent::Type type()
    {
        static const QEvent::Type registered = QEvent::Type(QEvent::registerEventType());
        return registered;
    }

    void (*const call)();
};

} // namespace

QFunctionTransfer* QFunctionTransfer::instance()
{
    // Constructed by the first caller, thread-safely, and so owned by its
    // thread. A static object rather than a kept pointer: it is destroyed when
    // the library is unloaded, and that drops the deliveries still queued for
    // it, which would otherwise reach an object whose code is unmapped (once
    // image memory was handed out, the library stays loaded until exit:
    // ztImageBufferPool). At process exit this runs after QCoreApplication is
    // gone, which a parentless object connected only to itself does not need.
    static QFunctionTransfer transfer;
    return &transfer;
}

QFunctionTransfer::QFunctionTransfer()
    : QObject(nullptr)
{
    qRegisterMetaType<std::tr1::function<void()>>("std::tr1::function<void()>");
    connect(this, &QFunctionTransfer::comming, this, &QFunctionTransfer::exec, Qt::QueuedConnection);
}

void QFunctionTransfer::post(std::function<void()> f)
{
    // an empty function would throw from inside the host's event loop
    if (!f)
        return;
    // Held across the emit, which copies f into Qt's event queue, and taken
    // before the event that carries the copy is dispatched: Qt's own queue
    // lock orders the two, but ThreadSanitizer cannot see a lock inside
    // Debian's Qt, and a mark before the emit would not cover the copy the
    // emit makes. Other builds take no lock here.
    ztTsanHandOffLock lock;
    emit comming(std::tr1::function<void()>(std::move(f)));
}

void QFunctionTransfer::postCall(void (*call)())
{
    // ordered for the sanitizer as the queued call above is
    ztTsanHandOffLock lock;
    QCoreApplication::postEvent(this, new CallEvent(call));
}

void QFunctionTransfer::exec(std::tr1::function<void()> f)
{
    // post() sends no empty function, but the slot is reachable by name
    if (f)
        f();
}

bool QFunctionTransfer::event(QEvent* e)
{
    // the slot's argument is copied out of the event from here on
    {
        ztTsanHandOffLock lock;
    }
    if (e->type() == CallEvent::type()) {
        static_cast<CallEvent*>(e)->call();
        return true;
    }
    return QObject::event(e);
}
