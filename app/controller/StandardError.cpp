#include "app/controller/StandardError.h"

#include <unistd.h>

#include <cerrno>

#include "app/controller/ShellTexts.h"

void PrintToStandardError(const std::string& text)
{
    std::string out = ShellTexts::kStandardErrorPrefix;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r')
            out += text[i];
        else if (i + 1 >= text.size() || text[i + 1] != '\n')
            out += '\n';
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
