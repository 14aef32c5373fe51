#pragma once
// An XML reader as strict as a POS client's may be, for the tests of the
// answers: the document must be well-formed XML 1.0 of elements and text only
// (answers have no attributes, comments or sections). Bytes from 0x80 up are
// read as one character each, as ISO-8859-1 would: lanes and hosts send
// Latin-1 and it comes back as sent. The one exception to XML's characters
// is the trace element, which echoes the lane's own control bytes as sent.

#include <string>
#include <vector>

namespace zxtest
{

// The element whose content may hold any byte but the markup characters.
inline constexpr char kAnyBytesElement[] = "UserTraceData";

// True when every byte, read as ISO-8859-1, is a character XML 1.0 allows.
inline bool AllXmlChars(const std::string& text)
{
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 && c != '\t' && c != '\r' && c != '\n')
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
            const bool anyBytes = !open.empty() && open.back() == kAnyBytesElement;
            if (!anyBytes && !AllXmlChars(text)) {
                *err = "a character XML does not allow in " + text;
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
