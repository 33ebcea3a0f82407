#include "launcher.hpp"

namespace mirt {

// Edge, then Chrome, under each install root in turn; the default browser last.
void launchOnWindows(System& system, const std::string& origin) {
    const char* roots[] = {"ProgramFiles(x86)", "ProgramFiles", "LOCALAPPDATA"};
    const char* browsers[] = {"Microsoft/Edge/Application/msedge.exe",
                              "Google/Chrome/Application/chrome.exe"};
    for (const char* root : roots) {
        std::string base = system.environment(root);
        // Without its root a path would be looked up in the working folder: skip it.
        if (base.empty()) continue;
        for (const char* browser : browsers) {
            std::string path = system.join(base, browser);
            if (system.exists(path) && system.start(path, {"--app=" + origin})) return;
        }
    }
    system.startFromPath("rundll32.exe", {"url.dll,FileProtocolHandler", origin});
}

// Chromium or Chrome from PATH in application mode, else the desktop's default handler.
void launchOnLinux(System& system, const std::string& origin) {
    const char* browsers[] = {"chromium", "chromium-browser", "google-chrome", "google-chrome-stable"};
    for (const char* browser : browsers)
        if (system.startFromPath(browser, {"--app=" + origin})) return;
    system.startFromPath("xdg-open", {origin});
}

void launch(System& system, const std::string& origin) {
#ifdef _WIN32
    launchOnWindows(system, origin);
#else
    launchOnLinux(system, origin);
#endif
}

}  // namespace mirt
