// The product: settings compiled in, no command line, no configuration file, no output.
#include <cstdlib>

#include "host.hpp"
#include "packed.hpp"
#include "settings.hpp"

int main() {
    mirt::runHost(mirt::productSettings(), mirt::packedFiles());
    // Connection threads may still be unwinding: end without running global destructors.
    std::_Exit(0);
}
