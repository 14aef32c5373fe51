#pragma once
// The answers to the managing application's status queries: a request is
// "COMMAND", RS and a query, compared exactly; an unknown or malformed
// request gets an empty reply.

#include <cstddef>
#include <string>

class CStatusSnapshot;

// The status pipe's query callback; the context is the interface controller
// (CInterfaceController). Runs on the pipe's thread and reads only the
// controller's copies of the title and the traffic list.
void OnStatusPipeQuery(void* context, const char* request, char* reply, std::size_t capacity);

// The reply text for one request (without its NUL), at most capacity - 1
// characters.
std::string StatusPipeReply(const CStatusSnapshot& status, const char* request, std::size_t capacity);

// Where the daily log files lie: the log folder under the working folder,
// as an absolute path; empty when the working folder cannot be read.
std::string LogFolderLocation();
