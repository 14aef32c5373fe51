#include "app/controller/StandardError.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "app/controller/ShellTexts.h"

std::string StandardErrorLines(const std::string& text)
{
    // Every line of the entry carries the prefix: a journal filtered for
    // the server's lines keeps the whole of a text that runs over two.
    std::vector<std::string> lines(1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool lineEnd = text[i] == '\n' || (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'));
        if (lineEnd)
            lines.emplace_back();
        else if (text[i] != '\r')
            lines.back() += text[i];
    }
    // Both endpoints of the host pair may fail with the same words: a
    // line the entry already holds says nothing new.
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (std::find(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(i), lines[i]) !=
            lines.begin() + static_cast<std::ptrdiff_t>(i))
            continue;
        out += ShellTexts::kStandardErrorPrefix;
        out += lines[i];
        out += '\n';
    }
    return out;
}

void PrintToStandardError(const std::string& text)
{
    const std::string out = StandardErrorLines(text);
    // One write where it fits, unbuffered: the entry is whole even when the
    // process ends right after it.
    std::size_t done = 0;
    while (done < out.size()) {
        ssize_t n = ::write(STDERR_FILENO, out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}
