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

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/controller/CPipeListener.h"
#include "app/controller/InterfaceParts.h"
#include "app/controller/PipePaths.h"
#include "foundation/CLogSummary.h"

class CLogFile;
class CPipeServer;

// One connected client. Buffers as the managing application knows them: a
// request of up to 4096 bytes (always followed by a zero byte) and a reply of
// up to 4096 bytes, NUL included.
class CPipeConnection
{
public:
    static constexpr std::size_t kBufferSize = 4096;

    CPipeConnection(zx::UniqueFd fd, CPipeServer* server, StatusPipeQuery callback, uid_t peerUid = 0);
    CPipeConnection(const CPipeConnection&) = delete;
    CPipeConnection& operator=(const CPipeConnection&) = delete;

    int Fd() const { return fd_.Get(); }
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

    zx::UniqueFd fd_;
    uid_t peerUid_;
    char request_[kBufferSize];
    std::uint32_t zero_ = 0;  // a full request buffer still ends in a zero byte
    char reply_[kBufferSize];
    std::size_t replyLength_ = 0;
    bool writePending_ = false;
    CPipeServer* server_;
    StatusPipeQuery callback_;
};

class CPipeServer
{
public:
    // As many clients at once as the platform's unlimited pipe instances.
    static constexpr std::size_t kMaxInstances = 255;

    // stopFd becomes readable when the server is to stop.
    CPipeServer(int stopFd, const std::string& name, StatusPipeQuery callback, CLogFile& log);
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
    void AcceptClients();
    void ClosePipeConnection(CPipeConnection* connection);
    void NoteRefused(const std::string& user, uid_t uid, pid_t pid, int error);
    // Writes the counts given: those of ended windows, or all held at the stop.
    void WriteSummaries(std::vector<CLogSummary::Held>& refused, std::vector<CLogSummary::Held>& tooLong);
    void WriteDueSummaries();

    int stopFd_;
    std::string name_;
    CPipeConnection* current_ = nullptr;
    StatusPipeQuery callback_;
    CLogFile& log_;
    CPipeListener listener_;
    uid_t serverUid_;
    // When accepting failed for want of resources, the listener rests until
    // then, so the loop does not spin.
    std::int64_t acceptRestUntilMs_ = 0;
    std::vector<std::unique_ptr<CPipeConnection>> connections_;
    // Lines an outsider can repeat at will, counted per user.
    std::chrono::milliseconds summaryWindow_{std::chrono::minutes(1)};
    std::unique_ptr<CLogSummary> refusals_;
    std::unique_ptr<CLogSummary> tooLong_;
    // When counts may be waiting: the last counted line plus a window. The
    // loop wakes then to write them, even when the outsider went quiet.
    std::int64_t summaryDueMs_ = 0;
};
