#pragma once
// The process's standard error: where a refused start, a wrong command line
// and a service that cannot serve say why. A service manager keeps it in its
// journal, so the reason is seen even where no daily log can be written (a
// working folder the server's user may not write, say).

#include <string>

// Writes the text as one entry, each of its lines beginning "zentrax: "; the
// log's line breaks in it ("\r\n", "\r", "\n") become plain ones.
void PrintToStandardError(const std::string& text);
