#ifndef ZTCORECONFIG_H
#define ZTCORECONFIG_H

#include "core/zt_singleton_base.h"

// The controller's own settings, from ./config/corectrl.json. Process-wide.
// Host's thread only: load() and the reads of the members.
class ztCoreConfig : public zt_singleton_base<ztCoreConfig>
{
public:
    // Reads the file; anything missing or malformed gives 0, with a warning
    // for what is there but does not read as expected.
    void load();
    // The core settings are never written back.
    void save();

    // The most image workers a configuration may ask for: 4 per logical
    // processor, at most 256. More only compete for the processors, and
    // each costs a thread and an algorithm object.
    static int maxImageThreads();
    // The longest reconnect delay a configuration may ask for: 10 minutes.
    static constexpr int MaxReconnectDelayMs = 600000;

    int imageThreads = 0; // image workers for IStart; below 1: one per logical processor
    int showType = 0;     // kept for the host; not used by the library
    // How long a software trigger waits for its image before it is lost:
    // "trigger_timeout_ms"; 0 (absent) is the ledger's default, 200 ms
    // (ztTriggerLedger::DefaultTimeoutMs).
    int triggerTimeoutMs = 0;
    // A camera lost while capturing is reopened by the library
    // (ztCameraReconnect): whether, the delay before the first reopen, and
    // the longest delay between two.
    bool reconnect = true;
    int reconnectDelayMs = 100;
    int reconnectMaxDelayMs = 1000;
};

#endif // ZTCORECONFIG_H
