#ifndef ZTGUARDED_H
#define ZTGUARDED_H

#include "ztLogOrigin.h"

#include <QDebug>
#include <QString>

#include <type_traits>
#include <utility>

// The one line written when a call into foreign code throws:
// "<operation> threw in <who>", at critical level, as one plain line, in the
// category of the area that made the call.
inline void ztLogThrow(ztLogCategory category, const char* operation, const QString& who)
{
    qCCritical(category).noquote().nospace() << operation << " threw in " << who;
}

// Runs call, a call into code that is not ours (a plug-in's export or one of
// its objects), and stops any exception it throws here: the plug-in contract
// forbids them, but one from a faulty plug-in must reach neither the host nor
// one of our threads. A call that throws is logged once with ztLogThrow and
// gives a value-initialised result (0, false, null, an empty list); a call
// without a result just returns. who is a callable that returns the text
// naming the callee; it runs only when the call threw, so a call that returns
// builds no text. category is the caller's.
template <typename Who, typename Call>
auto ztGuarded(ztLogCategory category, const char* operation, const Who& who, Call&& call)
    -> decltype(call())
{
    using Result = decltype(call());
    try {
        return std::forward<Call>(call)();
    } catch (...) {
        ztLogThrow(category, operation, who());
        if constexpr (!std::is_void_v<Result>)
            return Result();
    }
}

#endif // ZTGUARDED_H
