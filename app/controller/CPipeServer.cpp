#include "app/controller/CPipeServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "app/controller/ShellTexts.h"
#include "foundation/CLogFile.h"
#include "foundation/TextHelpers.h"
#include "platform/SystemError.h"

namespace
{

constexpr std::size_t kMaxPipeNameLength = 255;
// How long the listener rests after the system ran out of descriptors or
// memory for a new client.
constexpr std::int64_t kAcceptRestMs = 1000;

std::int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The system's text without the CR LF the Windows message table gives.
std::string ErrorText(int error)
{
    const std::string text = TrimTrailingLineEnds(zx::PlatformErrorText(error));
    return text.empty() ? std::to_string(error) : text;
}

}  // namespace

std::string FullPipeName(const std::string& name)
{
    std::string full = ShellTexts::kPipeNamePrefix + name;
    if (full.size() > kMaxPipeNameLength)
        full.resize(kMaxPipeNameLength);
    return full;
}

std::string PipeFileName(const std::string& name)
{
    std::string file = FullPipeName(name).substr(std::strlen(ShellTexts::kPipeNamePrefix));
    for (char& c : file)
        if (c == '/' || c == '\\' || c == '\0')
            c = '_';
    // Neither the folder itself nor its parent.
    if (file.empty() || file == "." || file == "..")
        file = std::string(file.size() + 1, '_');
    return file;
}

std::string PipeSocketPath(const std::string& workingFolder, const std::string& name)
{
    return workingFolder + "/" + ShellTexts::kPipeFolder + "/" + PipeFileName(name);
}

bool MakePipeAddress(const std::string& path, sockaddr_un& address, socklen_t& length)
{
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    // A file path, NUL-terminated within the address.
    if (path.empty() || path.size() + 1 > sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.data(), path.size());
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    return true;
}

bool IsPipePeerAllowed(uid_t peerUid, uid_t serverUid)
{
    return peerUid == serverUid || peerUid == 0;
}

// ---------------------------------------------------------------------------

CPipeConnection::CPipeConnection(int fd, void* context, CPipeServer* server, StatusPipeQuery callback, uid_t peerUid)
    : fd_(fd), peerUid_(peerUid), context_(context), server_(server), callback_(callback)
{
    std::memset(request_, 0, sizeof request_);
    std::memset(reply_, 0, sizeof reply_);
}

CPipeConnection::~CPipeConnection()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool CPipeConnection::OnPipeWriteDone(int error, std::size_t bytes)
{
    // The next read is "issued" by polling for it; the loop of the server
    // does that while no reply waits.
    writePending_ = false;
    return error == 0 && bytes == replyLength_;
}

bool CPipeConnection::OnPipeReadable()
{
    iovec part{request_, kBufferSize};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    ssize_t n;
    do {
        n = ::recvmsg(fd_, &message, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return true;
    if (n < 0)
        return OnPipeReadDone(errno, 0, false);
    return OnPipeReadDone(0, static_cast<std::size_t>(n), (message.msg_flags & MSG_TRUNC) != 0);
}

bool CPipeConnection::OnPipeReadDone(int error, std::size_t bytes, bool truncated)
{
    // An empty message or a departed client ends the connection.
    if (error != 0 || bytes == 0)
        return false;
    if (truncated) {
        server_->NoteRequestTooLong(peerUid_);
        return false;
    }
    // The request ends at its first NUL or at the end of this message; no
    // byte of an earlier, longer request may trail it.
    if (bytes < kBufferSize)
        request_[bytes] = '\0';
    std::memset(reply_, 0, sizeof reply_);
    if (callback_)
        callback_(context_, request_, reply_, kBufferSize);
    reply_[kBufferSize - 1] = '\0';
    // The NUL travels with the reply.
    replyLength_ = std::strlen(reply_) + 1;
    return WriteReply();
}

bool CPipeConnection::WriteReply()
{
    ssize_t n;
    do {
        n = ::send(fd_, reply_, replyLength_, MSG_DONTWAIT | MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        // A message socket takes the whole reply or nothing: it waits for
        // room, and this client's next request waits behind it.
        writePending_ = true;
        return true;
    }
    if (n < 0)
        return OnPipeWriteDone(errno, 0);
    return OnPipeWriteDone(0, static_cast<std::size_t>(n));
}

bool CPipeConnection::OnPipeWritable()
{
    return WriteReply();
}

// ---------------------------------------------------------------------------

CPipeServer::CPipeServer(int stopFd, bool secure, const std::string& name, void* context, StatusPipeQuery callback,
                         CLogFile& log, std::uint32_t timeoutMs)
    : stopFd_(stopFd),
      secure_(secure),
      timeoutMs_(timeoutMs != 0 ? timeoutMs : kDefaultTimeoutMs),
      name_(name),
      context_(context),
      callback_(callback),
      log_(log),
      serverUid_(::geteuid()),
      refusals_(std::make_unique<CLogSummary>(summaryWindow_)),
      tooLong_(std::make_unique<CLogSummary>(summaryWindow_))
{
}

CPipeServer::~CPipeServer()
{
    CloseConnections();
    if (listenFd_ >= 0)
        ::close(listenFd_);
    if (folderFd_ >= 0) {
        struct stat st {
        };
        // A server that ends leaves no socket behind, but never removes one
        // that another server has put in its place since.
        if (!socketFile_.empty() && ::fstatat(folderFd_, socketFile_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            st.st_dev == socketDev_ && st.st_ino == socketIno_)
            ::unlinkat(folderFd_, socketFile_.c_str(), 0);
        ::close(folderFd_);
    }
    // Counts still held are written, so the log shows every refusal.
    std::vector<CLogSummary::Held> refused = refusals_->TakeDue();
    std::vector<CLogSummary::Held> tooLong = tooLong_->TakeDue();
    WriteSummaries(refused, tooLong);
}

void CPipeServer::SetSummaryWindow(std::chrono::milliseconds window)
{
    summaryWindow_ = window;
    refusals_ = std::make_unique<CLogSummary>(window);
    tooLong_ = std::make_unique<CLogSummary>(window);
}

void CPipeServer::WriteSummaries(std::vector<CLogSummary::Held>& refused, std::vector<CLogSummary::Held>& tooLong)
{
    for (const CLogSummary::Held& h : refused) WriteLog(log_, ShellTexts::kLogPipeRefusedCount, h.count, h.key.c_str());
    for (const CLogSummary::Held& h : tooLong)
        WriteLog(log_, ShellTexts::kLogPipeTooLongCount, h.count, static_cast<int>(CPipeConnection::kBufferSize),
                 h.key.c_str());
}

void CPipeServer::WriteDueSummaries()
{
    if (summaryDueMs_ == 0 || NowMs() < summaryDueMs_)
        return;
    summaryDueMs_ = 0;
    std::vector<CLogSummary::Held> refused = refusals_->TakeDue();
    std::vector<CLogSummary::Held> tooLong = tooLong_->TakeDue();
    WriteSummaries(refused, tooLong);
}

void CPipeServer::NoteRefused(const std::string& user, uid_t uid, pid_t pid, int error)
{
    std::vector<CLogSummary::Held> due, none;
    if (refusals_->Note(user, due)) {
        if (error != 0)
            WriteLog(log_, ShellTexts::kLogPipePeerUnknown, ErrorText(error).c_str());
        else
            WriteLog(log_, ShellTexts::kLogPipePeerRefused, static_cast<unsigned>(uid), static_cast<int>(pid));
    } else {
        summaryDueMs_ = NowMs() + summaryWindow_.count() + 1;
    }
    WriteSummaries(due, none);
}

void CPipeServer::NoteRequestTooLong(uid_t peerUid)
{
    std::vector<CLogSummary::Held> due, none;
    if (tooLong_->Note(std::to_string(peerUid), due))
        WriteLog(log_, ShellTexts::kLogPipeRequestTooLong, static_cast<int>(CPipeConnection::kBufferSize));
    else
        summaryDueMs_ = NowMs() + summaryWindow_.count() + 1;
    WriteSummaries(none, due);
}

int CPipeServer::OpenPipeFolder()
{
    const char* folder = ShellTexts::kPipeFolder;
    if (::mkdir(folder, 0700) != 0 && errno != EEXIST) {
        WriteLog(log_, ShellTexts::kLogPipeFolderRefused, folder, ErrorText(errno).c_str());
        return -1;
    }
    // The checks hold for the folder that is then used: the socket is made
    // through this descriptor, not through the name again.
    int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        WriteLog(log_, ShellTexts::kLogPipeFolderRefused, folder,
                 (error == ELOOP || error == ENOTDIR) ? ShellTexts::kPipeFolderIsLink : ErrorText(error).c_str());
        return -1;
    }
    struct stat st {
    };
    std::string why;
    if (::fstat(fd, &st) != 0)
        why = ErrorText(errno);
    else if (st.st_uid != ::geteuid())
        why = FormatText(ShellTexts::kPipeFolderNotOwned, static_cast<unsigned>(st.st_uid),
                         static_cast<unsigned>(::geteuid()));
    else if ((st.st_mode & 07777) != 0700)
        why = FormatText(ShellTexts::kPipeFolderMode, static_cast<unsigned>(st.st_mode & 07777));
    if (!why.empty()) {
        ::close(fd);
        WriteLog(log_, ShellTexts::kLogPipeFolderRefused, folder, why.c_str());
        return -1;
    }
    return fd;
}

bool CPipeServer::CreatePipeInstance()
{
    // The secure flag opened the Windows pipe to every account of the
    // machine; here the folder's permissions and the peer check below take
    // the place of any access list, with or without the flag.
    (void)secure_;
    // The time-out was what a Windows client waited for a free instance; the
    // listen queue takes waiting clients here.
    (void)timeoutMs_;
    const std::string full = FullPipeName(name_);
    const int folderFd = OpenPipeFolder();
    if (folderFd < 0)
        return false;
    const std::string file = PipeFileName(name_);
    auto fail = [&](int error) {
        ::close(folderFd);
        WriteLog(log_, ShellTexts::kLogPipeOpenFailed, full.c_str(), ErrorText(error).c_str());
        return false;
    };
    // Through the folder's descriptor, so the path is short whatever the
    // working folder's, and it is the folder checked above; the plain path
    // where /proc is missing.
    std::string path = "/proc/self/fd/" + std::to_string(folderFd) + "/" + file;
    if (::access("/proc/self/fd", X_OK) != 0) {
        char cwd[4096];
        if (::getcwd(cwd, sizeof cwd) == nullptr)
            return fail(errno);
        path = PipeSocketPath(cwd, name_);
    }
    sockaddr_un address;
    socklen_t length = 0;
    if (!MakePipeAddress(path, address, length))
        return fail(ENAMETOOLONG);

    // A socket file left by a server that died is taken over; one that
    // still answers (or whose queue is full) belongs to a live server and
    // keeps its name. The probe never waits.
    struct stat st {
    };
    if (::fstatat(folderFd, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK(st.st_mode)) {
        int probe = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (probe < 0)
            return fail(errno);
        int rc = ::connect(probe, reinterpret_cast<sockaddr*>(&address), length);
        int error = errno;
        ::close(probe);
        if (rc == 0 || error == EAGAIN)
            return fail(EADDRINUSE);
        if (error == ECONNREFUSED)
            ::unlinkat(folderFd, file.c_str(), 0);
    }

    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return fail(errno);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        int error = errno;
        ::close(fd);
        return fail(error);
    }
    if (::listen(fd, SOMAXCONN) != 0 || ::fstatat(folderFd, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        int error = errno;
        ::close(fd);
        ::unlinkat(folderFd, file.c_str(), 0);
        return fail(error);
    }
    listenFd_ = fd;
    folderFd_ = folderFd;
    socketFile_ = file;
    socketDev_ = st.st_dev;
    socketIno_ = st.st_ino;
    return true;
}

void CPipeServer::AcceptClients()
{
    while (connections_.size() < kMaxInstances) {
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            int error = errno;
            if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == ECONNABORTED)
                return;
            WriteLog(log_, ShellTexts::kLogPipeAcceptFailed, ErrorText(error).c_str());
            acceptRestUntilMs_ = NowMs() + kAcceptRestMs;
            return;
        }
        ucred peer{};
        socklen_t size = sizeof peer;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
            int error = errno;
            ::close(fd);
            NoteRefused(ShellTexts::kPipeUnknownUser, 0, 0, error);
            continue;
        }
        if (!IsPipePeerAllowed(peer.uid, serverUid_)) {
            ::close(fd);
            NoteRefused(std::to_string(peer.uid), peer.uid, peer.pid, 0);
            continue;
        }
        connections_.push_back(std::make_unique<CPipeConnection>(fd, context_, this, callback_, peer.uid));
        current_ = connections_.back().get();
        // A new connection starts as if a reply of 0 bytes had been written:
        // its first request may come.
        if (!current_->OnPipeWriteDone(0, 0))
            ClosePipeConnection(current_);
    }
}

void CPipeServer::ClosePipeConnection(CPipeConnection* connection)
{
    if (current_ == connection)
        current_ = nullptr;
    auto it = std::find_if(connections_.begin(), connections_.end(),
                           [connection](const std::unique_ptr<CPipeConnection>& c) { return c.get() == connection; });
    if (it != connections_.end())
        connections_.erase(it);
}

void CPipeServer::CloseConnections()
{
    current_ = nullptr;
    connections_.clear();
}

bool CPipeServer::Run()
{
    if (!CreatePipeInstance())
        return false;
    std::vector<pollfd> fds;
    std::vector<CPipeConnection*> polled;
    for (;;) {
        fds.clear();
        polled.clear();
        fds.push_back({stopFd_, POLLIN, 0});
        int timeoutMs = -1;
        const bool resting = acceptRestUntilMs_ > NowMs();
        if (resting)
            timeoutMs = static_cast<int>(acceptRestUntilMs_ - NowMs()) + 1;
        if (summaryDueMs_ != 0) {
            const int untilDue = static_cast<int>(std::max<std::int64_t>(summaryDueMs_ - NowMs(), 0)) + 1;
            timeoutMs = timeoutMs < 0 ? untilDue : std::min(timeoutMs, untilDue);
        }
        // At the limit of clients the listener is left alone until one goes;
        // newcomers wait in its queue.
        const bool listening = !resting && connections_.size() < kMaxInstances;
        if (listening)
            fds.push_back({listenFd_, POLLIN, 0});
        const std::size_t first = fds.size();
        for (const auto& c : connections_) {
            fds.push_back({c->Fd(), static_cast<short>(c->WritePending() ? POLLOUT : POLLIN), 0});
            polled.push_back(c.get());
        }
        int ready = ::poll(fds.data(), fds.size(), timeoutMs);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            // Nothing else can fail here but a broken descriptor list: end
            // rather than spin.
            return true;
        }
        if (fds[0].revents != 0)
            return true;
        WriteDueSummaries();
        // Answer the clients known before this wait first, one at a time.
        for (std::size_t i = 0; i < polled.size(); ++i) {
            const short events = fds[first + i].revents;
            if (events == 0)
                continue;
            CPipeConnection* c = polled[i];
            bool keep;
            if (events & POLLOUT)
                keep = c->OnPipeWritable();
            else if (events & POLLIN)
                keep = c->OnPipeReadable();
            else
                keep = false;  // hang-up or error without data
            if (!keep)
                ClosePipeConnection(c);
        }
        if (listening && fds[1].revents != 0)
            AcceptClients();
    }
}
