/*
 * Starts detached POSIX threads, passing the work through the heap because it must outlive the
 * call that starts it.
 */
#include "platform/thread.hpp"

#include <pthread.h>

#include <memory>

namespace mirt {

namespace {

void* run(void* arg) {
    // Takes ownership, so the work is freed when the thread's function ends.
    std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(arg));
    (*work)();
    return nullptr;
}

}  // namespace

bool startThread(std::function<void()> work, std::size_t stackBytes) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stackBytes);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    auto* arg = new std::function<void()>(std::move(work));
    pthread_t thread;
    bool started = pthread_create(&thread, &attr, run, arg) == 0;
    pthread_attr_destroy(&attr);
    // No thread took the work over, so it is freed here.
    if (!started) delete arg;
    return started;
}

}  // namespace mirt
