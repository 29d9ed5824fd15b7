#pragma once

#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace testsupport
{
// Turns a hang into a failure that shows where every thread stands: when the scope it guards is
// still running after `limit`, it prints all threads' stacks (gdb attached to this process) and
// aborts the test program.
class Watchdog
{
public:
    Watchdog (std::chrono::seconds limitIn, std::string whatIn) : limit (limitIn), what (std::move (whatIn))
    {
        // Lets the debugger, a child of this process, attach to it under Yama's ptrace scope 1.
        prctl (PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
        thread = std::thread ([this] { watch(); });
    }

    ~Watchdog()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            finished = true;
        }
        wake.notify_all();
        thread.join();
    }

    Watchdog (const Watchdog&) = delete;
    Watchdog& operator= (const Watchdog&) = delete;

private:
    void watch()
    {
        std::unique_lock<std::mutex> lock (mutex);
        if (wake.wait_for (lock, limit, [this] { return finished; }))
            return;

        std::fprintf (stderr, "\nwatchdog: \"%s\" still running after %d s: a thread is waiting for another "
                              "that waits for it. Stacks of all threads:\n",
                      what.c_str(), (int) limit.count());
        std::fflush (stderr);
        const auto command = "gdb -p " + std::to_string (getpid())
                             + " -batch -nx -ex 'set pagination off' -ex 'thread apply all bt' 1>&2";
        if (std::system (command.c_str()) != 0)
            std::fprintf (stderr, "watchdog: gdb could not show the stacks\n");
        std::fprintf (stderr, "watchdog: \"%s\" hung\n", what.c_str());
        std::fflush (stderr);
        std::abort();
    }

    const std::chrono::seconds limit;
    const std::string what;
    std::mutex mutex;
    std::condition_variable wake;
    bool finished = false;
    std::thread thread;
};
} // namespace testsupport
