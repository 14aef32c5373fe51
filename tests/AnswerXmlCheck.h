#pragma once
// An XML reader as strict as a POS client's may be, for the tests of the
// answers: the document must be well-formed XML 1.0 in UTF-8, of elements
// and text only (answers have no attributes, comments or sections).

#include <iconv.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zxtest
{

// True when every character of the UTF-8 text is one XML 1.0 allows.
inline bool AllXmlChars(const std::string& text)
{
    iconv_t cd = iconv_open("UTF-32LE", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    std::string in = text;
    std::vector<char> out(in.size() * 4 + 4);
    char* inPtr = in.data();
    std::size_t inLeft = in.size();
    char* outPtr = out.data();
    std::size_t outLeft = out.size();
    const std::size_t converted = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    if (converted == static_cast<std::size_t>(-1) || inLeft != 0)
        return false;
    for (const char* p = out.data(); p < outPtr; p += 4) {
        const std::uint32_t c = static_cast<std::uint8_t>(p[0]) | static_cast<std::uint8_t>(p[1]) << 8 |
                                static_cast<std::uint8_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
        const bool ok = c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
                        (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
        if (!ok)
            return false;
    }
    return true;
}

// The elements by their path ("RStream/CmdResponse/TextResponse"), in
// document order; empty with *err when the document is not well-formed.
inline std::vector<std::string> XmlElementPaths(const std::string& doc, std::string* err)
{
    const std::string declaration = "<?xml version=\"1.0\"?>\r\n";
    if (doc.compare(0, declaration.size(), declaration) != 0) {
        *err = "no declaration";
        return {};
    }
    if (!AllXmlChars(doc)) {
        *err = "a character XML does not allow";
        return {};
    }
    std::vector<std::string> paths;
    std::vector<std::string> open;
    std::size_t at = declaration.size();
    while (at < doc.size()) {
        if (doc[at] != '<') {
            const std::size_t end = doc.find('<', at);
            const std::string text = doc.substr(at, end == std::string::npos ? std::string::npos : end - at);
            if (open.empty() && text.find_first_not_of(" \t\r\n") != std::string::npos) {
                *err = "text outside the root: " + text;
                return {};
            }
            if (text.find('>') != std::string::npos) {
                *err = "a bare '>' in " + text;
                return {};
            }
            for (std::size_t amp = text.find('&'); amp != std::string::npos; amp = text.find('&', amp + 1)) {
                bool known = false;
                for (const char* entity : {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"})
                    known = known || text.compare(amp, std::string(entity).size(), entity) == 0;
                if (!known) {
                    *err = "a bare '&' in " + text;
                    return {};
                }
            }
            if (end == std::string::npos)
                break;
            at = end;
            continue;
        }
        const std::size_t close = doc.find('>', at);
        if (close == std::string::npos) {
            *err = "a tag without end";
            return {};
        }
        const bool closing = doc[at + 1] == '/';
        const std::string name = doc.substr(at + (closing ? 2 : 1), close - at - (closing ? 2 : 1));
        if (name.empty() || name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789") !=
                                std::string::npos) {
            *err = "a tag that is no plain name: " + name;
            return {};
        }
        if (closing) {
            if (open.empty() || open.back() != name) {
                *err = "</" + name + "> closes " + (open.empty() ? std::string("nothing") : open.back());
                return {};
            }
            open.pop_back();
        } else {
            if (open.empty() && !paths.empty()) {
                *err = "a second root";
                return {};
            }
            open.push_back(name);
            std::string path;
            for (const std::string& n : open) path += (path.empty() ? "" : "/") + n;
            paths.push_back(path);
        }
        at = close + 1;
    }
    if (!open.empty()) {
        *err = "<" + open.back() + "> is never closed";
        return {};
    }
    return paths;
}

}  // namespace zxtest
