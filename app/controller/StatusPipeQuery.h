#pragma once
// The answers to the managing application's status queries: a request is
// "COMMAND", RS and a query, compared exactly; an unknown or malformed
// request gets an empty reply.

#include <cstddef>
#include <string>

#include "app/controller/InterfaceParts.h"

class CStatusSnapshot;

// The status pipe's answer from the interface controller's status (its
// copies of the title and the traffic list, made for this thread). Runs on
// the pipe's thread.
void OnStatusPipeQuery(const CStatusSnapshot* status, const char* request, char* reply, std::size_t capacity);
// The pipe's query callback that answers from the status; the status must
// outlive the pipe's use of it.
StatusPipeQuery StatusPipeQueryFor(const CStatusSnapshot& status);

// The reply text for one request (without its NUL), at most capacity - 1
// characters.
std::string StatusPipeReply(const CStatusSnapshot& status, const char* request, std::size_t capacity);

// Where the daily log files lie: the log folder under the working folder,
// as an absolute path; empty when the working folder cannot be read.
std::string LogFolderLocation();
