#pragma once
// The status pipe's server: one thread serves any number of clients of the
// managing application, each sending one request message at a time and
// reading one reply message. The pipe is a Unix socket of type
// SOCK_SEQPACKET, so request and reply keep their message boundaries, at
// <working folder>/pipe/<pipe name>: the folder "pipe" stands for the
// "\\.\pipe\" of the Windows name, and only the server's user may enter it,
// so nobody else can take the name first or reach the socket. Each client's
// credentials are still checked when it connects: the server's own user or
// root.

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/controller/InterfaceParts.h"
#include "foundation/CLogSummary.h"

class CLogFile;
class CPipeServer;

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

// One connected client. Buffers as the managing application knows them: a
// request of up to 4096 bytes (always followed by a zero byte) and a reply of
// up to 4096 bytes, NUL included.
class CPipeConnection
{
public:
    static constexpr std::size_t kBufferSize = 4096;

    CPipeConnection(int fd, void* context, CPipeServer* server, StatusPipeQuery callback, uid_t peerUid = 0);
    ~CPipeConnection();
    CPipeConnection(const CPipeConnection&) = delete;
    CPipeConnection& operator=(const CPipeConnection&) = delete;

    int Fd() const { return fd_; }
    // A reply waits for room in the socket: the next request is read only
    // once it has gone.
    bool WritePending() const { return writePending_; }

    // The previous reply is written (0 bytes for a new connection): the next
    // request may come. False when the connection is to be closed.
    bool OnPipeWriteDone(int error, std::size_t bytes);
    // A request can be read: reads it, answers it and writes the reply.
    // False when the connection is to be closed.
    bool OnPipeReadable();
    // The socket has room again for a reply that waits.
    bool OnPipeWritable();

private:
    bool OnPipeReadDone(int error, std::size_t bytes, bool truncated);
    bool WriteReply();

    int fd_;
    uid_t peerUid_;
    char request_[kBufferSize];
    std::uint32_t zero_ = 0;  // a full request buffer still ends in a zero byte
    char reply_[kBufferSize];
    std::size_t replyLength_ = 0;
    bool writePending_ = false;
    void* context_;
    CPipeServer* server_;
    StatusPipeQuery callback_;
};

class CPipeServer
{
public:
    static constexpr std::uint32_t kDefaultTimeoutMs = 2000;
    // As many clients at once as the platform's unlimited pipe instances.
    static constexpr std::size_t kMaxInstances = 255;

    // stopFd becomes readable when the server is to stop. A time-out of 0
    // keeps the default.
    CPipeServer(int stopFd, bool secure, const std::string& name, void* context, StatusPipeQuery callback,
                CLogFile& log, std::uint32_t timeoutMs = 0);
    ~CPipeServer();
    CPipeServer(const CPipeServer&) = delete;
    CPipeServer& operator=(const CPipeServer&) = delete;

    // Serves until the stop descriptor is readable: true then; false when
    // the pipe could not be opened.
    bool Run();
    // Closes every connection that is still open.
    void CloseConnections();
    // The newest connection, or nullptr.
    CPipeConnection* CurrentConnection() const { return current_; }
    std::size_t ConnectionCount() const { return connections_.size(); }
    // Whose credentials are compared with a client's (settable for tests).
    void SetServerUid(uid_t uid) { serverUid_ = uid; }
    // How long repeated refusals and over-long requests of one user are only
    // counted (a minute; tests shorten it). Before Run.
    void SetSummaryWindow(std::chrono::milliseconds window);
    CLogFile& Log() { return log_; }
    // A request of the given user was longer than the buffer.
    void NoteRequestTooLong(uid_t peerUid);

private:
    bool CreatePipeInstance();
    // The pipe folder, made when missing; -1 (and logged) when it is not a
    // folder of the server's user that only that user may enter.
    int OpenPipeFolder();
    void AcceptClients();
    void ClosePipeConnection(CPipeConnection* connection);
    void NoteRefused(const std::string& user, uid_t uid, pid_t pid, int error);
    // Writes the counts of the windows that have ended.
    void WriteSummaries(std::vector<CLogSummary::Held>& refused, std::vector<CLogSummary::Held>& tooLong);
    void WriteDueSummaries();

    int stopFd_;
    bool secure_;
    std::uint32_t timeoutMs_;
    std::string name_;
    void* context_;
    CPipeConnection* current_ = nullptr;
    StatusPipeQuery callback_;
    CLogFile& log_;
    int listenFd_ = -1;
    uid_t serverUid_;
    // When accepting failed for want of resources, the listener rests until
    // then, so the loop does not spin.
    std::int64_t acceptRestUntilMs_ = 0;
    std::vector<std::unique_ptr<CPipeConnection>> connections_;
    // The pipe folder and the socket file this server made in it, removed
    // again when the server ends (only while it is still the same file).
    int folderFd_ = -1;
    std::string socketFile_;
    dev_t socketDev_ = 0;
    ino_t socketIno_ = 0;
    // Lines an outsider can repeat at will, counted per user.
    std::chrono::milliseconds summaryWindow_{std::chrono::minutes(1)};
    std::unique_ptr<CLogSummary> refusals_;
    std::unique_ptr<CLogSummary> tooLong_;
    // When counts may be waiting: the last counted line plus a window. The
    // loop wakes then to write them, even when the outsider went quiet.
    std::int64_t summaryDueMs_ = 0;
};
