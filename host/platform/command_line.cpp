// Windows command-line quoting, kept apart from the Windows calls so that it is tested on every
// system: the program's runtime splits the line back into argv by these rules.
#include "platform/process.hpp"

namespace mirt {

namespace {

void appendQuoted(std::wstring& line, const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are literal unless a quote follows: then each one is doubled.
        line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    // Before the closing quote every backslash is doubled.
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

}  // namespace

std::wstring windowsCommandLine(const std::wstring& program, const std::vector<std::wstring>& args) {
    // The program name is read up to its closing quote, without escapes; paths hold no quotes.
    std::wstring line = L"\"" + program + L"\"";
    for (const auto& a : args) {
        line += L' ';
        appendQuoted(line, a);
    }
    return line;
}

}  // namespace mirt
