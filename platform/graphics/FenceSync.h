#pragma once

#include <mutex>

namespace Graphics {

// A GPU fence shared between the render thread and a thread with a shared Device.
class FenceSync
{
public:
    FenceSync() = default;
    ~FenceSync();
    FenceSync(const FenceSync &) = delete;
    FenceSync &operator=(const FenceSync &) = delete;

    // Puts a new fence after the commands issued so far (replacing an older one)
    void create();
    // Waits until the fence signalled; false when there is no fence or it timed out
    bool wait(unsigned long long timeoutNs = 100000000ull);
    void clear();
    bool isEmpty() const;

private:
    mutable std::mutex m_mutex;
    void *m_sync = nullptr;
};

} // namespace Graphics
