#pragma once
// The process's standard error: where a refused start, a wrong command line
// and a service that cannot serve say why. A service manager keeps it in its
// journal, so the reason is seen even where no daily log can be written (a
// working folder the server's user may not write, say).

#include <string>

// The text as one entry: each of its lines begins "zentrax: " and ends in
// "\n", the log's line breaks in it ("\r\n", "\r", "\n") become plain ones,
// and a line the entry already holds is left out.
std::string StandardErrorLines(const std::string& text);

// Writes StandardErrorLines(text) in one write.
void PrintToStandardError(const std::string& text);
