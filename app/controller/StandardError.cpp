#include "app/controller/StandardError.h"

#include <unistd.h>

#include <cerrno>

#include "app/controller/ShellTexts.h"

void PrintToStandardError(const std::string& text)
{
    // Every line of the entry carries the prefix: a journal filtered for
    // the server's lines keeps the whole of a text that runs over two.
    std::string out = ShellTexts::kStandardErrorPrefix;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool lineEnd = text[i] == '\n' || (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'));
        if (lineEnd) {
            out += '\n';
            out += ShellTexts::kStandardErrorPrefix;
        } else if (text[i] != '\r') {
            out += text[i];
        }
    }
    out += '\n';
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
