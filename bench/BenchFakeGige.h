// Aravis's fake GigE cameras for the benchmarks, each a process of its own
// (arv-fake-gv-camera-0.8) on a loopback address of its own, 127.0.0.1 for
// the first, 127.0.0.2 for the second and so on, so that no fake's sender
// limits another's. Inside the private network namespace only: the
// addresses beyond the first are added to its loopback interface.
#ifndef BENCHFAKEGIGE_H
#define BENCHFAKEGIGE_H

#include <QProcess>
#include <QString>

#include <memory>
#include <vector>

class BenchFakeGige
{
public:
    // The address of fake camera camera (0 for the first).
    static QString address(int camera);

    BenchFakeGige() = default;
    // Stops every fake.
    ~BenchFakeGige();
    BenchFakeGige(const BenchFakeGige&) = delete;
    BenchFakeGige& operator=(const BenchFakeGige&) = delete;

    // Starts count fakes, then gives them half a second to answer. False,
    // said on stderr, when an address or a fake cannot be had.
    bool start(int count);
    // Kills fake camera (SIGKILL, as a power cut would) and waits for its end.
    void kill(int camera);
    // Starts fake camera again after a kill; false, said on stderr, when it cannot.
    bool restart(int camera);
    // Ends every fake.
    void stop();

private:
    bool launch(int camera);

    std::vector<std::unique_ptr<QProcess>> m_fakes;
};

#endif // BENCHFAKEGIGE_H
