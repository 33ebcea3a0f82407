/*
 * Names a content type from the first bytes of the data by tests in a fixed order, the first hit
 * winning: HTML tags, the XML opening, fixed signatures, RIFF containers, then a scan that tells
 * binary from text. Only the HTML and XML tests skip leading white space. Empty data matches
 * nothing and comes out as plain text.
 */
#include "sniff.hpp"

#include <algorithm>
#include <cctype>

namespace mirt {

namespace {

bool isWhite(unsigned char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// An HTML tag at the start (after white space), in any letter case, ended by a space or ">".
bool startsWithTag(std::string_view data, std::string_view tag) {
    // A byte past the tag must exist, as it decides the match: "<br>" fails "<B" because 'r'
    // follows, then hits "<BR".
    if (data.size() <= tag.size()) return false;
    for (std::size_t i = 0; i < tag.size(); ++i) {
        unsigned char c = data[i];
        if (std::toupper(c) != static_cast<unsigned char>(tag[i])) return false;
    }
    unsigned char end = data[tag.size()];
    return end == ' ' || end == '>';
}

struct Signature {
    std::string_view bytes;
    std::string_view type;
};

// A signature that starts with a zero byte needs its length given; read as a C string it would be
// empty and match all data.
const Signature exact[] = {
    {"%PDF-", "application/pdf"},
    {"%!PS-Adobe-", "application/postscript"},
    {"\xFE\xFF", "text/plain; charset=utf-16be"},
    {"\xFF\xFE", "text/plain; charset=utf-16le"},
    {"\xEF\xBB\xBF", "text/plain; charset=utf-8"},
    {"GIF87a", "image/gif"},
    {"GIF89a", "image/gif"},
    {"\x89PNG\r\n\x1A\n", "image/png"},
    {"\xFF\xD8\xFF", "image/jpeg"},
    {"BM", "image/bmp"},
    {std::string_view("\x00\x00\x01\x00", 4), "image/x-icon"},
    {"OggS\x00", "application/ogg"},
    {"\x1A\x45\xDF\xA3", "video/webm"},
    {"\x1F\x8B\x08", "application/x-gzip"},
    {"PK\x03\x04", "application/zip"},
    {"Rar!\x1A\x07", "application/x-rar-compressed"},
    {"wOFF", "font/woff"},
    {"wOF2", "font/woff2"},
    {std::string_view("\x00\x61\x73\x6D", 4), "application/wasm"},
};

const std::string_view htmlTags[] = {"<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME",
                                     "<H1", "<DIV", "<FONT", "<TABLE", "<A", "<STYLE", "<TITLE",
                                     "<B", "<BODY", "<BR", "<P", "<!--"};

// Tab, line feed, form feed, carriage return and 0x1B count as text, as do bytes from 0x80 up,
// which lets UTF-8 through.
bool isBinary(unsigned char c) {
    return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

}  // namespace

std::string sniffType(std::string_view data) {
    data = data.substr(0, 512);
    std::string_view text = data;
    while (!text.empty() && isWhite(text.front())) text.remove_prefix(1);

    for (auto tag : htmlTags)
        if (startsWithTag(text, tag)) return "text/html; charset=utf-8";
    if (text.starts_with("<?xml")) return "text/xml; charset=utf-8";
    for (const auto& s : exact)
        if (data.starts_with(s.bytes)) return std::string(s.type);
    // The form is read from bytes 8 to 11, hence the minimum of 12; other RIFF forms go on to the
    // binary scan.
    if (data.size() >= 12 && data.starts_with("RIFF")) {
        if (data.substr(8, 4) == "WEBP") return "image/webp";
        if (data.substr(8, 4) == "WAVE") return "audio/wave";
    }
    if (std::any_of(data.begin(), data.end(), [](unsigned char c) { return isBinary(c); }))
        return "application/octet-stream";
    return "text/plain; charset=utf-8";
}

}  // namespace mirt
