#ifndef QFUNCTIONTRANSFER_H
#define QFUNCTIONTRANSFER_H

#include <QObject>

#include <functional>
#include <tr1/functional>

// Runs function objects in the thread that owns the delivery object: the
// thread that first created a controller, which is the host's thread. The
// object is created on first use and lives until the library is unloaded.
// Host's thread only, but for instance() and post(): any thread posts, the
// host's thread runs what was posted.
class QFunctionTransfer : public QObject
{
    Q_OBJECT
public:
    // Thread-safe; the first call fixes the owning thread.
    static QFunctionTransfer* instance();

    // Queues f for the owning thread and returns at once, from any thread; f
    // runs later, when that thread's event loop takes it, in posting order.
    // f must hold copies of what it uses.
    void post(std::function<void()> f);
    // The same for a plain function, which needs no copy: one small event
    // instead of a queued call's function object, argument copies and
    // meta-call, for a post that comes with every image. call must not be
    // null. Any thread.
    void postCall(void (*call)());

signals:
    // The parameter is declared and registered as std::tr1::function<void()>:
    // that is the type name the queued connection is known by.
    void comming(std::tr1::function<void()> f);

public slots:
    void exec(std::tr1::function<void()> f);

protected:
    bool event(QEvent* e) override;

private:
    QFunctionTransfer();
};

#endif // QFUNCTIONTRANSFER_H
