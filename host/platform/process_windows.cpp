/*
 * Backs System with the Windows API. Text is UTF-8 on the outside and UTF-16 in the system calls,
 * so wide and narrow sit at that border. startFromPath takes PATH from environment, forms
 * candidates with join and passes the first file it finds to start. There the arguments become one
 * quoted line, and the child is created with an explicit list of the handles it may inherit. The
 * shared object has no fields.
 */
#include <windows.h>

#include <memory>

#include "platform/process.hpp"

namespace mirt {

namespace {

// The first call only measures, the second fills a string of exactly that size. Because the length
// is passed explicitly, no terminating zero is counted. Empty text returns early, since the
// conversion rejects a length of zero.
std::wstring wide(std::string_view text) {
    if (text.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

std::string narrow(std::wstring_view text) {
    if (text.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
    return out;
}

class WindowsSystem final : public System {
public:
    std::string environment(const std::string& name) override {
        std::wstring n = wide(name);
        // Without a buffer the call returns the size including the terminating zero, on success
        // with one the length without it: for the value "abc" first 4, then 3. The resize below
        // cuts off the spare character.
        DWORD size = GetEnvironmentVariableW(n.c_str(), nullptr, 0);
        if (size == 0) return {};
        std::wstring value(size, L'\0');
        size = GetEnvironmentVariableW(n.c_str(), value.data(), size);
        value.resize(size);
        return narrow(value);
    }

    std::string join(const std::string& root, std::string_view relative) override {
        std::string rel(relative);
        for (char& c : rel)
            if (c == '/') c = '\\';
        if (root.empty()) return rel;
        return root + (root.ends_with('\\') ? "" : "\\") + rel;
    }

    bool exists(const std::string& path) override {
        return GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
    }

    bool start(const std::string& path, const std::vector<std::string>& args) override {
        std::vector<std::wstring> wargs;
        for (const auto& a : args) wargs.push_back(wide(a));
        std::wstring program = wide(path);
        std::wstring line = windowsCommandLine(program, wargs);

        // The child gets the null device for its standard handles and inherits nothing else
        // (not the host's sockets).
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                OPEN_EXISTING, 0, nullptr);
        HANDLE out = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                 OPEN_EXISTING, 0, nullptr);
        // The attribute list keeps a pointer to this array instead of a copy, so the array has to
        // live until the process is created and the list deleted.
        HANDLE handles[] = {in, out};
        SIZE_T size = 0;
        // This call is expected to fail: it only reports in size how many bytes a list with one
        // attribute needs.
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        auto storage = std::make_unique<char[]>(size);
        auto list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.get());
        // The order matters: the list is set up only when both devices opened, and filled only
        // after it was set up.
        bool ok = in != INVALID_HANDLE_VALUE && out != INVALID_HANDLE_VALUE &&
                  InitializeProcThreadAttributeList(list, 1, 0, &size) &&
                  UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                            sizeof handles, nullptr, nullptr);
        if (ok) {
            STARTUPINFOEXW info{};
            // The size of the extended structure, together with EXTENDED_STARTUPINFO_PRESENT
            // below, makes Windows read lpAttributeList.
            info.StartupInfo.cb = sizeof info;
            info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
            info.StartupInfo.hStdInput = in;
            info.StartupInfo.hStdOutput = out;
            info.StartupInfo.hStdError = out;
            info.lpAttributeList = list;
            PROCESS_INFORMATION process{};
            // Inheritance has to be on (TRUE) for the handle list to work; the list then narrows
            // it to the two devices. The line goes in as a writable buffer because CreateProcessW
            // may modify it.
            ok = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                                EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW, nullptr, nullptr,
                                &info.StartupInfo, &process);
            if (ok) {
                // Closing these handles does not end the program; it only gives up the host's
                // references to it.
                CloseHandle(process.hThread);
                CloseHandle(process.hProcess);
            }
            DeleteProcThreadAttributeList(list);
        }
        if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
        if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
        return ok;
    }

    bool startFromPath(const std::string& name, const std::vector<std::string>& args) override {
        std::string path = environment("PATH");
        for (std::size_t i = 0; i <= path.size();) {
            std::size_t end = path.find(';', i);
            if (end == std::string::npos) end = path.size();
            std::string dir = path.substr(i, end - i);
            i = end + 1;
            // An entry may be wrapped in quotes. The size test keeps a lone quote from counting as
            // both the opening and the closing one.
            if (dir.size() >= 2 && dir.front() == '"' && dir.back() == '"') dir = dir.substr(1, dir.size() - 2);
            // Only absolute folders: a relative entry would mean the working folder.
            bool absolute = dir.size() >= 3 && dir[1] == ':' && (dir[2] == '\\' || dir[2] == '/');
            // "C:\tools" and "\\server\share" pass; "C:tools", which depends on the current folder
            // of that drive, and "\tools" are skipped.
            if (!absolute && !dir.starts_with("\\\\")) continue;
            std::string candidate = join(dir, name);
            DWORD attributes = GetFileAttributesW(wide(candidate).c_str());
            // The name is looked up exactly as given, with no extension added. The first match
            // decides, even if it then fails to start.
            if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
                return start(candidate, args);
        }
        return false;
    }
};

}  // namespace

System& thisSystem() {
    static WindowsSystem system;
    return system;
}

}  // namespace mirt
