// Opens the page in a browser window of its own.
#pragma once

#include <string>

#include "platform/process.hpp"

namespace mirt {

// Starts the first browser found in application mode on `origin`, else asks the system to open
// `origin` in the default browser. Every failure stays silent. Uses the search of the system the
// host was built for.
void launch(System& system, const std::string& origin);

// The two searches, each usable on any system (given a System that answers as that one would).
void launchOnWindows(System& system, const std::string& origin);
void launchOnLinux(System& system, const std::string& origin);

}  // namespace mirt
