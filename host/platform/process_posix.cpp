/*
 * Backs System with POSIX calls and starts programs detached from the host. startFromPath reads
 * PATH through environment, builds candidates with join and hands the first usable one to start,
 * which does the spawning. The caller learns only whether the spawn succeeded and gets no process
 * id. The one shared object has no fields, but start changes the SIGCHLD handling of the whole
 * process.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/process.hpp"

extern char** environ;

namespace mirt {

namespace {

class PosixSystem final : public System {
public:
    std::string environment(const std::string& name) override {
        const char* v = std::getenv(name.c_str());
        return v ? v : "";
    }

    std::string join(const std::string& root, std::string_view relative) override {
        if (root.empty()) return std::string(relative);
        return root + (root.ends_with('/') ? "" : "/") + std::string(relative);
    }

    bool exists(const std::string& path) override {
        struct stat s;
        return ::stat(path.c_str(), &s) == 0;
    }

    bool start(const std::string& path, const std::vector<std::string>& args) override {
        // Started programs are never waited for: let the system reap them.
        ::signal(SIGCHLD, SIG_IGN);
        // The array borrows the characters of path and args, which outlive the spawn call, and has
        // to end with a null pointer.
        std::vector<char*> argv{const_cast<char*>(path.c_str())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        for (int fd = 0; fd <= 2; ++fd)
            posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        // A session of its own takes the program off the host's terminal, so a Ctrl+C typed there
        // does not reach it.
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
        pid_t pid;
        // posix_spawn returns the error number itself, so 0 is the only success.
        bool started = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ) == 0;
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions);
        return started;
    }

    bool startFromPath(const std::string& name, const std::vector<std::string>& args) override {
        std::string path = environment("PATH");
        for (std::size_t i = 0; i <= path.size();) {
            std::size_t end = path.find(':', i);
            if (end == std::string::npos) end = path.size();
            std::string dir = path.substr(i, end - i);
            i = end + 1;
            // An empty or relative entry would mean the working folder: never look there.
            if (dir.empty() || dir.front() != '/') continue;
            std::string candidate = join(dir, name);
            struct stat s;
            // Folders usually carry the execute bit too, hence the test for a regular file. The
            // first match decides: if its start fails, later entries are not tried.
            if (::stat(candidate.c_str(), &s) == 0 && S_ISREG(s.st_mode) &&
                ::access(candidate.c_str(), X_OK) == 0)
                return start(candidate, args);
        }
        return false;
    }
};

}  // namespace

System& thisSystem() {
    static PosixSystem system;
    return system;
}

}  // namespace mirt
