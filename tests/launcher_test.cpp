// The browser search over a scripted system, and the Windows command-line quoting.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "launcher.hpp"

namespace {

// A system whose files, variables and failing programs a test sets up; it records every start.
struct FakeSystem : mirt::System {
    std::map<std::string, std::string> variables;
    std::set<std::string> files;
    // Programs that are found but fail to start. The attempt still lands in the started list.
    std::set<std::string> unstartable;
    std::set<std::string> onPath;
    std::vector<std::string> started;  // program and arguments, joined by " | "

    std::string environment(const std::string& name) override {
        // An unset variable and one set to nothing both read as an empty string, so the search
        // can't tell them apart.
        auto v = variables.find(name);
        return v == variables.end() ? "" : v->second;
    }
    std::string join(const std::string& root, std::string_view relative) override {
        std::string r(relative);
        for (char& c : r)
            if (c == '/') c = '\\';
        // With an empty root the relative path comes back alone, without a leading backslash:
        // "a/b" gives "a\b", while the root "C:\PF" gives "C:\PF\a\b".
        return root.empty() ? r : root + "\\" + r;
    }
    bool exists(const std::string& path) override { return files.contains(path); }
    // Notes the attempt before deciding the result, so failed starts show up in their place in the
    // order.
    bool record(const std::string& program, const std::vector<std::string>& args) {
        std::string line = program;
        for (const auto& a : args) line += " | " + a;
        started.push_back(line);
        return !unstartable.contains(program);
    }
    bool start(const std::string& path, const std::vector<std::string>& args) override {
        return record(path, args);
    }
    bool startFromPath(const std::string& name, const std::vector<std::string>& args) override {
        // A name that isn't on the path stops at the first test and leaves no record, unlike a
        // path given to start, which is always recorded.
        return onPath.contains(name) && record(name, args);
    }
};

const std::string origin = "http://127.0.0.1:47963";
// Begins with the separator that record writes, so program + app equals a recorded line.
const std::string app = " | --app=" + origin;
const std::string edge86 = "C:\\PF86\\Microsoft\\Edge\\Application\\msedge.exe";
const std::string chrome86 = "C:\\PF86\\Google\\Chrome\\Application\\chrome.exe";
const std::string edge = "C:\\PF\\Microsoft\\Edge\\Application\\msedge.exe";
const std::string chromeLocal = "C:\\Users\\u\\AppData\\Local\\Google\\Chrome\\Application\\chrome.exe";
const std::string fallback = "rundll32.exe | url.dll,FileProtocolHandler | " + origin;

FakeSystem windows(std::set<std::string> files) {
    FakeSystem s;
    s.variables = {{"ProgramFiles(x86)", "C:\\PF86"},
                   {"ProgramFiles", "C:\\PF"},
                   {"LOCALAPPDATA", "C:\\Users\\u\\AppData\\Local"}};
    s.files = std::move(files);
    s.onPath = {"rundll32.exe"};
    return s;
}

}  // namespace

TEST(Launcher, TriesWindowsBrowsersInOrderAndStartsExactlyOne) {
    struct Case {
        const char* name;
        std::set<std::string> files;
        std::set<std::string> unstartable;
        // The expected attempts in order, failed ones included. If edge86 won't start, its line
        // comes first and the next browser's line follows.
        std::vector<std::string> started;
    } cases[] = {
        {"Edge and Chrome under x86: Edge", {edge86, chrome86}, {}, {edge86 + app}},
        {"Chrome under x86 beats Edge elsewhere", {chrome86, edge}, {}, {chrome86 + app}},
        {"per-user Chrome", {chromeLocal}, {}, {chromeLocal + app}},
        {"a file that will not start: the next one", {edge86, edge}, {edge86}, {edge86 + app, edge + app}},
        {"the last will not start: the fallback", {edge86}, {edge86}, {edge86 + app, fallback}},
        {"nothing at all: the default browser", {}, {}, {fallback}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSystem s = windows(c.files);
        s.unstartable = c.unstartable;
        mirt::launchOnWindows(s, origin);
        EXPECT_EQ(s.started, c.started);
    }
}

TEST(Launcher, SkipsUnsetRootsAndEndsSilentlyWithoutRundll) {
    // The first file is what joining an empty root would yield. One root is unset and the other
    // empty, so a search that failed to skip them would start this Edge instead of the per-user
    // Chrome.
    FakeSystem s = windows({"Microsoft\\Edge\\Application\\msedge.exe", chromeLocal});
    s.variables.erase("ProgramFiles(x86)");
    s.variables["ProgramFiles"] = "";
    mirt::launchOnWindows(s, origin);
    EXPECT_EQ(s.started, std::vector<std::string>{chromeLocal + app});

    // No browser file exists and rundll32.exe isn't on the path, so nothing may be recorded and
    // the call must simply return.
    FakeSystem bare = windows({});
    bare.onPath.clear();
    mirt::launchOnWindows(bare, origin);
    EXPECT_TRUE(bare.started.empty());
}

TEST(Launcher, OnLinuxTakesChromiumOrChromeFromPathElseTheDesktopHandler) {
    // No files or variables are set, so only names on the path can be found. A browser gets the
    // --app form, the desktop handler the bare address.
    FakeSystem s;
    s.onPath = {"google-chrome", "xdg-open"};
    mirt::launchOnLinux(s, origin);
    EXPECT_EQ(s.started, std::vector<std::string>{"google-chrome" + app});

    FakeSystem none;
    none.onPath = {"xdg-open"};
    mirt::launchOnLinux(none, origin);
    EXPECT_EQ(none.started, std::vector<std::string>{"xdg-open | " + origin});
}

TEST(Launcher, QuotesWindowsArgumentsSoTheyReadBackUnchanged) {
    // Quotes are added only for an empty argument or one with a space, tab or quote. Inside them,
    // backslashes double only before a quote, the closing one included: two backslashes and a
    // quote become five backslashes and a quote, while C:\plain\path stays as it is.
    struct Case {
        std::wstring arg, quoted;
    } cases[] = {
        {L"--app=http://127.0.0.1:47963", L"--app=http://127.0.0.1:47963"},
        {L"url.dll,FileProtocolHandler", L"url.dll,FileProtocolHandler"},
        {L"", L"\"\""},
        {L"a b", L"\"a b\""},
        {L"tab\there", L"\"tab\there\""},
        {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
        {L"C:\\dir with space\\", L"\"C:\\dir with space\\\\\""},
        {L"back\\\\\"quote", L"\"back\\\\\\\\\\\"quote\""},
        {L"C:\\plain\\path", L"C:\\plain\\path"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mirt::windowsCommandLine(L"C:\\Program Files\\b.exe", {c.arg}),
                  L"\"C:\\Program Files\\b.exe\" " + c.quoted);
    // The program is quoted even without a space in it, whereas "a" stays bare.
    EXPECT_EQ(mirt::windowsCommandLine(L"x.exe", {L"a", L"b c"}), L"\"x.exe\" a \"b c\"");
}
