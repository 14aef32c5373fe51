// posclient: a POS test client for the Zentrax client server.
//
//   posclient [options] Key=Value ... [/ Key=Value ...]...
//
// Connects, prints the greeting, logs in with the key file's login key,
// sends each group of items (groups separated by a lone "/") as one
// request under a fresh session key, and prints every answer, decrypted.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/Controls.h"
#include "tools/posclient/PosClient.h"

namespace
{

// The usage text, printed to standard error whenever ParseArgs rejects an argument. The defaults
// it names are the ones Options and ParseArgs set, so a change to one belongs in both.
const char kUsage[] =
    "usage: posclient [options] Key=Value ... [/ Key=Value ...]...\n"
    "  --host H          server address (127.0.0.1)\n"
    "  --port N          server port (9000)\n"
    "  --keys FILE       key file with the login keys (zentrax-keys.ini)\n"
    "  --kind K          client kind at login (W; M logs in with the second login key)\n"
    "  --password PW     client/server password, sent right before the login's ETX\n"
    "  --no-key-block    log in without a key block (an old client)\n"
    "  --trace T         trace text of each request (posclient)\n"
    "  --mode C          envelope mode: 2 (default), M or Z encrypt; any other is sent in clear\n"
    "  --session-key K   cipher of the requests' session keys: rc4 (default), aes128 or aes256\n"
    "  --abort           send an abort after the requests\n"
    "  --raw TEXT        send TEXT as it stands (\\xNN escapes), then read one answer; repeatable\n"
    "  --malformed KIND  send a malformed message: lone-etx, no-fs, no-stx, short, no-key,\n"
    "                    odd-key, bad-body, mode-0, mode-1, mode-E; repeatable\n"
    "  --wait MS         longest wait for each answer (60000)\n"
    "  --linger MS       after the last answer, print whatever comes for MS more (0)\n";

// Everything ParseArgs gathers for main. raw holds complete messages, which are sent in order
// before any request. requests holds one vector of Key=Value items per group between "/"
// separators.
struct Options {
    std::string host = "127.0.0.1";
    int port = 9000;
    posclient::CLoginOptions login;
    std::string trace = "posclient";
    char mode = '2';
    std::uint32_t sessionKeyAlg = zxclient::kAlgRc4;
    bool abort = false;
    std::vector<std::string> raw;
    std::vector<std::vector<std::string>> requests;
    int waitMs = 60000;
    int lingerMs = 0;
};

// Parses a whole decimal argument. ok is false for empty text, trailing characters or a value
// outside 0 to 0x7FFFFFFF, so "80x" and "-1" are rejected while "0" passes. The int returned only
// means something when ok is set.
int Number(const char* text, bool* ok)
{
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    *ok = end != text && *end == '\0' && value >= 0 && value <= 0x7FFFFFFF;
    return static_cast<int>(value);
}

// Turns each \xNN into its byte and copies everything else as it is. "A\x41B" gives "AAB". A
// backslash not followed by x and two hex digits, as in "\x4G", stays literal.
std::string Unescape(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
            const std::string hex = text.substr(i + 2, 2);
            char* end = nullptr;
            const long value = std::strtol(hex.c_str(), &end, 16);
            if (end == hex.c_str() + 2) {
                out += static_cast<char>(value);
                i += 3;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// The malformed messages a client may send by mistake; the server answers
// each in clear.
bool Malformed(const std::string& kind, const std::string& trace, std::string* message)
{
    const std::string fs(1, kFS);
    const std::string stx(1, kSTX);
    const std::string etx(1, kETX);
    const std::string dc1(1, kDC1);
    const std::string dc2(1, kDC2);
    const std::string body = "00112233";
    // Each kind leaves out or breaks one part of the frame: "no-fs" drops the FS after the trace,
    // "no-stx" the STX, "short" has nothing between STX and ETX, and "odd-key" puts three key
    // characters between DC1 and DC2. The mode kinds put the letter after "mode-" in the mode
    // place, so "mode-E" yields trace, FS, "E00", STX, body, ETX.
    if (kind == "lone-etx")
        *message = etx;
    else if (kind == "no-fs")
        *message = trace + "200" + stx + body + etx;
    else if (kind == "no-stx")
        *message = trace + fs + "200" + body + etx;
    else if (kind == "short")
        *message = trace + fs + stx + etx;
    else if (kind == "no-key")
        *message = trace + fs + "200" + stx + body + etx;
    else if (kind == "odd-key")
        *message = trace + fs + "200" + stx + dc1 + "ABC" + dc2 + body + etx;
    else if (kind == "bad-body")
        *message = trace + fs + "200" + stx + dc1 + "0102" + dc2 + "XYZ" + etx;
    else if (kind == "mode-0" || kind == "mode-1" || kind == "mode-E")
        *message = trace + fs + kind.substr(5) + "00" + stx + body + etx;
    else
        return false;
    return true;
}

// Walks argv once. Options that take a value only match when a next argument exists, so a trailing
// "--port" falls through to the last branch and is reported. The first bad argument stops parsing,
// and main then prints the usage.
bool ParseArgs(int argc, char** argv, Options* options)
{
    options->login.keyFile = "zentrax-keys.ini";
    std::vector<std::string> current;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        bool ok = true;
        if (arg == "--host" && hasValue) {
            options->host = argv[++i];
        } else if (arg == "--port" && hasValue) {
            options->port = Number(argv[++i], &ok);
        } else if (arg == "--keys" && hasValue) {
            options->login.keyFile = argv[++i];
        } else if (arg == "--kind" && hasValue) {
            options->login.kind = argv[++i];
        } else if (arg == "--password" && hasValue) {
            options->login.password = argv[++i];
        } else if (arg == "--no-key-block") {
            options->login.sendKeyBlock = false;
        } else if (arg == "--trace" && hasValue) {
            options->trace = argv[++i];
        } else if (arg == "--mode" && hasValue) {
            const std::string mode = argv[++i];
            ok = mode.size() == 1;
            options->mode = ok ? mode[0] : '2';
        } else if (arg == "--session-key" && hasValue) {
            const std::string name = argv[++i];
            ok = name == "rc4" || name == "aes128" || name == "aes256";
            options->sessionKeyAlg = name == "aes128"   ? zxclient::kAlgAes128
                                     : name == "aes256" ? zxclient::kAlgAes256
                                                        : zxclient::kAlgRc4;
        } else if (arg == "--abort") {
            options->abort = true;
        } else if (arg == "--raw" && hasValue) {
            options->raw.push_back(Unescape(argv[++i]));
        } else if (arg == "--malformed" && hasValue) {
            std::string message;
            // Malformed frames are built at parse time with the trace known so far, so --trace
            // must come before --malformed to change them. A failed kind still pushes an empty
            // message, but the false ok ends parsing at once.
            ok = Malformed(argv[++i], options->trace, &message);
            options->raw.push_back(message);
        } else if (arg == "--wait" && hasValue) {
            options->waitMs = Number(argv[++i], &ok);
        } else if (arg == "--linger" && hasValue) {
            options->lingerMs = Number(argv[++i], &ok);
        } else if (arg == "/") {
            if (!current.empty())
                options->requests.push_back(current);
            current.clear();
        } else if (arg.find('=') != std::string::npos && arg.rfind("--", 0) != 0) {
            current.push_back(arg);
        } else {
            ok = false;
        }
        if (!ok) {
            std::fprintf(stderr, "posclient: bad argument %s\n", arg.c_str());
            return false;
        }
    }
    // The last group needs no closing "/".
    if (!current.empty())
        options->requests.push_back(current);
    return true;
}

// Control characters shown by name, so a frame can be read on a terminal.
std::string Printable(const std::string& text)
{
    // Names for the C0 control bytes. Tab, LF and CR have none, so tab and LF pass through as they
    // are and CR is dropped. For example, STX "OK" ETX CR LF prints as "<STX>OK<ETX>" and then a
    // plain line break.
    static const char* const names[32] = {"NUL", "SOH",   "STX",   "ETX", "EOT", "ENQ",   "ACK", "BEL",
                                          "BS",  nullptr, nullptr, "VT",  "FF",  nullptr, "SO",  "SI",
                                          "DLE", "DC1",   "DC2",   "DC3", "DC4", "NAK",   "SYN", "ETB",
                                          "CAN", "EM",    "SUB",   "ESC", "FS",  "GS",    "RS",  "US"};
    std::string out;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 32 && names[u] != nullptr)
            out += std::string("<") + names[u] + ">";
        else if (c != '\r')
            out += c;
    }
    return out;
}

// Prints one answer as two lines. The first is a header with the kind, return code, status and
// text. The second is the body when an encrypted answer could not be decrypted, otherwise the
// document. Flushed at once so each answer shows before the next read blocks.
void Print(const posclient::CAnswer& answer)
{
    const char* kind =
        !answer.encrypted ? "plain" : (answer.decrypted ? "encrypted, decrypted" : "encrypted, unreadable");
    std::printf("<<< %s answer: %s %s: %s\n", kind, answer.returnCode.c_str(), answer.status.c_str(),
                Printable(answer.text).c_str());
    std::printf("%s\n", Printable(answer.encrypted && !answer.decrypted ? answer.body : answer.document).c_str());
    std::fflush(stdout);
}

}  // namespace

// Runs the session in a fixed order: connect, login, raw messages, requests, the optional abort,
// then the linger reads. Exits 2 for bad arguments, and 1 when connecting, logging in or sending
// fails or the login verdict is not 2000. Otherwise it exits 0, unless some answer could not be
// read.
int main(int argc, char** argv)
{
    Options options;
    if (!ParseArgs(argc, argv, &options)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    posclient::CPosClient client;
    client.SetSessionKeyAlgorithm(options.sessionKeyAlg);
    std::string err;
    if (!client.Connect(options.host, options.port, &err)) {
        std::fprintf(stderr, "posclient: %s\n", err.c_str());
        return 1;
    }
    posclient::CAnswer verdict;
    if (!client.Login(options.login, &verdict, &err)) {
        std::fprintf(stderr, "posclient: login: %s\n", err.c_str());
        return 1;
    }
    // The greeting is printed only after Login has returned, followed by the login's own verdict.
    // A verdict code other than 2000 ends the run with status 1.
    Print(client.Greeting().answer);
    Print(verdict);
    if (verdict.Code() != 2000)
        return 1;

    int status = 0;
    // Reads up to the final answer for the message just sent, printing any notices that came ahead
    // of it first. A failed read records status 1 but does not stop the run, so later messages are
    // still sent.
    const auto readFinal = [&] {
        posclient::CAnswer answer;
        std::vector<posclient::CAnswer> notices;
        const bool got = client.ReadFinalAnswer(&answer, options.waitMs, &err, &notices);
        for (const posclient::CAnswer& notice : notices) Print(notice);
        if (!got) {
            std::fprintf(stderr, "posclient: %s\n", err.c_str());
            status = 1;
            return;
        }
        Print(answer);
    };
    for (const std::string& raw : options.raw) {
        std::printf(">>> raw message: %s\n", Printable(raw).c_str());
        if (!client.SendRaw(raw, &err)) {
            std::fprintf(stderr, "posclient: %s\n", err.c_str());
            return 1;
        }
        readFinal();
    }
    for (const std::vector<std::string>& items : options.requests) {
        // Echoes the request as JoinItems joins it, with control bytes shown by name.
        std::printf(">>> request (mode %c): %s\n", options.mode, Printable(posclient::JoinItems(items)).c_str());
        if (!client.SendRequest(items, options.trace, &err, options.mode)) {
            std::fprintf(stderr, "posclient: %s\n", err.c_str());
            return 1;
        }
        readFinal();
    }
    if (options.abort) {
        std::printf(">>> abort\n");
        if (!client.SendAbort(options.trace, &err)) {
            std::fprintf(stderr, "posclient: %s\n", err.c_str());
            return 1;
        }
    }
    // Prints every further answer. lingerMs is passed to each read, and the loop ends with the
    // first read that returns false; a lingerMs of 0 skips it entirely.
    posclient::CAnswer more;
    while (options.lingerMs > 0 && client.ReadAnswer(&more, options.lingerMs, &err)) Print(more);
    return status;
}
