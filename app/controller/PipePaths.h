#pragma once
// Where the status pipe lives and who may use it: the names of the pipe and
// its socket file, the socket address, the checks of the pipe folder and of
// a client's user.

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include <string>

#include "platform/UniqueFd.h"

class CLogFile;

// "\\.\pipe\" followed by the name, cut to 255 characters as a pipe name is.
std::string FullPipeName(const std::string& name);
// The socket's file name in the pipe folder: the name as the full pipe name
// keeps it, with every path separator replaced so it stays in the folder.
std::string PipeFileName(const std::string& name);
// Where a client finds the pipe of a server whose working folder is given:
// <folder>/pipe/<PipeFileName(name)>.
std::string PipeSocketPath(const std::string& workingFolder, const std::string& name);
// The socket address of a path; false when the path does not fit one.
bool MakePipeAddress(const std::string& path, sockaddr_un& address, socklen_t& length);
// A client may ask when it runs as the server's own user or as root.
bool IsPipePeerAllowed(uid_t peerUid, uid_t serverUid);

// The pipe folder of the working folder, made when missing; none (and the
// reason logged) when it is not a folder of the server's user that only
// that user may enter. The checks hold for the folder the descriptor opens,
// so the socket is made through it, never through the name again.
zx::UniqueFd OpenPipeFolder(CLogFile& log);

// The system's text of an error number for the pipe's log lines.
std::string PipeErrorText(int error);
