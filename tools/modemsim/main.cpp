// modemsim: a dial-up modem with the host's dial-up service behind it, on a
// pseudo-terminal. Open the printed device with a terminal program and type
// AT commands; after ATDT the host side answers framed requests. A pty has
// no modem lines, so carrier and DSR exist only in what the simulator says.
//
//   modemsim [--dial connect|busy|nocarrier|noanswer|nodialtone|silent]
//            [--reply approve|decline] [--naks N] [--bad-replies N] [--no-eot]

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "fakehost/HostReplies.h"
#include "modemsim/ModemSimulator.h"

namespace
{

// Written only by the signal handler and read by main's wait loop; volatile sig_atomic_t makes the
// handler's store visible there.
volatile sig_atomic_t g_quit = 0;

// Only sets the flag, which keeps the handler async-signal-safe; main does the actual shutdown.
void OnSignal(int)
{
    g_quit = 1;
}

// The modem end on the pty's master descriptor; it does not own the descriptor, which main closes
// after Stop.
class CPtyModemEnd : public IModemEnd
{
public:
    explicit CPtyModemEnd(int fd) : fd_(fd) {}
    void Write(const std::string& bytes) override
    {
        std::size_t done = 0;
        while (done < bytes.size()) {
            // Loops because write may take only part of the bytes; on an error or a zero-byte
            // write the rest of the bytes are dropped without a report.
            ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n <= 0)
                return;
            done += static_cast<std::size_t>(n);
        }
    }
    std::string Read(std::uint32_t timeoutMs) override
    {
        pollfd p{fd_, POLLIN, 0};
        // Returns empty on time-out, on a poll error and on any event without POLLIN, so the
        // caller cannot tell these cases apart.
        if (::poll(&p, 1, static_cast<int>(timeoutMs)) <= 0 || !(p.revents & POLLIN))
            return {};
        char buf[512];
        // At most 512 bytes per call; anything more arrives on the next Read.
        ssize_t n = ::read(fd_, buf, sizeof buf);
        return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
    }
    // A pty has no carrier line, so a change is only reported on stderr.
    void SetCarrier(bool on) override { std::fprintf(stderr, "[modemsim] carrier %s\n", on ? "on" : "off"); }
    void SetDsr(bool) override {}
    void SetCts(bool) override {}
    // The simulator always sees DTR raised here.
    bool Dtr() override { return true; }

private:
    int fd_;
};

struct DialName {
    const char* name;
    modemsim::DialOutcome value;
};
// The names --dial accepts, matched against the argument through fakehost::LookupName.
const DialName kDialNames[] = {
    {"connect", modemsim::DialOutcome::Connect},       {"busy", modemsim::DialOutcome::Busy},
    {"nocarrier", modemsim::DialOutcome::NoCarrier},   {"noanswer", modemsim::DialOutcome::NoAnswer},
    {"nodialtone", modemsim::DialOutcome::NoDialtone}, {"silent", modemsim::DialOutcome::Silent},
};

int Usage()
{
    std::fprintf(stderr,
                 "usage: modemsim [--dial connect|busy|nocarrier|noanswer|nodialtone|silent]\n"
                 "                [--reply approve|decline|partial|batch|totals] [--naks N]\n"
                 "                [--bad-replies N] [--no-eot]\n");
    // Exit status 2 for a bad command line.
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    modemsim::Script script;
    fakehost::ReplyMode mode = fakehost::ReplyMode::Approve;
    // An option that takes a value consumes the next argument only when that value is accepted;
    // otherwise the loop ends in Usage. For "--naks 3 --no-eot", i moves 1 to 2 inside the branch
    // and 3 in the loop step, which lands on --no-eot.
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Empty when the option is the last argument, which rejects the valued options.
        std::string value = i + 1 < argc ? argv[i + 1] : "";
        if (arg == "--dial" && fakehost::LookupName(kDialNames, value, script.dial)) {
            ++i;
        } else if (arg == "--reply" && fakehost::ParseReplyMode(value, mode)) {
            ++i;
        } else if (arg == "--naks" && !value.empty()) {
            // atoi turns text that is not a number into 0.
            script.naksBeforeAccept = std::atoi(value.c_str());
            ++i;
        } else if (arg == "--bad-replies" && !value.empty()) {
            script.badCheckReplies = std::atoi(value.c_str());
            ++i;
        } else if (arg == "--no-eot") {
            script.sendEot = false;
        } else {
            return Usage();
        }
    }
    // The mode is captured by value, so the callback is unaffected once main's loop ends.
    script.reply = [mode](const std::string& request) {
        // Only sizes reach the terminal: the requests carry card data.
        std::fprintf(stderr, "[modemsim] request of %zu bytes answered\n", request.size());
        return fakehost::BuildReply(request, mode);
    };

    // posix_openpt, grantpt and unlockpt are needed in this order before the slave side can be
    // opened; O_NOCTTY keeps the master from becoming this process's controlling terminal.
    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        std::perror("modemsim: pseudo-terminal");
        return 1;
    }
    std::printf("%s\n", ::ptsname(master));
    // stdout is fully buffered when it is not a terminal, so the flush lets a script reading our
    // output get the device path at once.
    std::fflush(stdout);

    // Installed before the simulator starts, so an early Ctrl-C still takes the orderly path
    // through Stop.
    signal(SIGINT, OnSignal);
    signal(SIGTERM, OnSignal);
    CModemSimulator sim(std::make_unique<CPtyModemEnd>(master), script);
    sim.Start();
    while (!g_quit) ::pause();
    // Stop comes before close, so the descriptor stays valid until the simulator has been told to
    // stop.
    sim.Stop();
    ::close(master);
    return 0;
}
