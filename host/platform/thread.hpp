// Starting a detached thread with a stack of a chosen size: connection threads walk deeply
// nested documents and need more than some systems give by default.
#pragma once

#include <cstddef>
#include <functional>

namespace mirt {

// False when the thread could not be started.
bool startThread(std::function<void()> work, std::size_t stackBytes);

}  // namespace mirt
