// What the browser launcher needs from the operating system.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mirt {

class System {
public:
    virtual ~System() = default;
    // The variable's text; an unset variable reads as empty.
    virtual std::string environment(const std::string& name) = 0;
    // `root` and the "/"-separated `relative` path as one path of this system.
    virtual std::string join(const std::string& root, std::string_view relative) = 0;
    virtual bool exists(const std::string& path) = 0;
    // Starts the program at `path` with `args`, waits for nothing; true when it was started.
    virtual bool start(const std::string& path, const std::vector<std::string>& args) = 0;
    // Starts a program given by bare name, found only along PATH (never in the working folder).
    virtual bool startFromPath(const std::string& name, const std::vector<std::string>& args) = 0;
};

// This operating system's facilities.
System& thisSystem();

// The Windows command line for a program and its arguments, each quoted so that the program's
// runtime splits it back into the same arguments.
std::wstring windowsCommandLine(const std::wstring& program, const std::vector<std::wstring>& args);

}  // namespace mirt
