/*
 * Starts threads through the C runtime and lets go of their handles at once, with the work passed
 * on the heap.
 */
#include "platform/thread.hpp"

#include <process.h>
#include <windows.h>

#include <memory>

namespace mirt {

namespace {

unsigned __stdcall run(void* arg) {
    std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(arg));
    (*work)();
    return 0;
}

}  // namespace

bool startThread(std::function<void()> work, std::size_t stackBytes) {
    auto* arg = new std::function<void()>(std::move(work));
    // With this flag the size is address space reserved, not memory committed up front.
    auto handle = _beginthreadex(nullptr, static_cast<unsigned>(stackBytes), run, arg,
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (handle == 0) {
        delete arg;
        return false;
    }
    // Closing the handle does not end the thread.
    CloseHandle(reinterpret_cast<HANDLE>(handle));
    return true;
}

}  // namespace mirt
