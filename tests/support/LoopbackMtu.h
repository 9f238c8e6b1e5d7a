#ifndef LOOPBACKMTU_H
#define LOOPBACKMTU_H

#include <QString>

// Sets the MTU of the loopback interface for as long as the object lives,
// and puts the old one back at its end. Only inside a private network
// namespace (scripts/netns.sh), where the process may change its own
// loopback: it refuses anywhere another interface is seen, so that no test
// ever changes a real machine's network.
class LoopbackMtu
{
public:
    explicit LoopbackMtu(int mtu);
    ~LoopbackMtu();
    LoopbackMtu(const LoopbackMtu&) = delete;
    LoopbackMtu& operator=(const LoopbackMtu&) = delete;

    bool isSet() const { return m_old > 0; }
    // Why it is not set; empty when it is.
    const QString& problem() const { return m_problem; }

private:
    int m_old = 0;
    QString m_problem;
};

#endif // LOOPBACKMTU_H
