// fakehost: a fake WorldPay host for demos by hand.
//
//   fakehost --port N --cert F --key F [--mode MODE] [--delay-ms N] [--fault-advices] [--bind ADDR]
//   fakehost --make-test-pki DIR
//
// MODE is a reply kind (approve, decline, partial, batch, totals) or a
// behaviour (silent, close, reset, cut, overlong, zero, garbage, trickle,
// plain); a delay applies to answers, and is the gap between the bytes of a
// trickle. "plain" speaks no TLS at all: it answers a client's hello with
// garbage. Completion advices are answered whatever the behaviour, unless
// --fault-advices gives them the behaviour too.
// --make-test-pki writes a fresh test CA (ca.pem) and a certificate for
// "localhost" and 127.0.0.1 issued by it (host.pem, host.key) into DIR; point
// the server's SSL_CERT_FILE at ca.pem so that it trusts the fake host. It
// also writes the certificates a checking server must refuse, each with its
// key: untrusted.pem (issued by another CA), expired.pem (valid until
// yesterday) and wrongname.pem (for another host name); give one with --cert
// and its .key with --key.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "TestPki.h"
#include "fakehost/FakeHost.h"
#include "fakehost/HostCertificates.h"

namespace
{

volatile std::sig_atomic_t g_stop = 0;

void OnSignal(int)
{
    g_stop = 1;
}

bool ReadFile(const std::string& path, std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream s;
    s << in.rdbuf();
    text = s.str();
    return true;
}

int Usage()
{
    std::fprintf(
        stderr,
        "usage: fakehost --port N --cert FILE --key FILE [--mode approve|decline|partial|batch|totals|"
        "silent|close|reset|cut|overlong|zero|garbage|trickle|plain] [--delay-ms N] [--fault-advices] [--bind ADDR]\n"
        "       fakehost --make-test-pki DIR\n");
    return 2;
}

int MakePki(const std::string& dir)
{
    zxtest::PemPair ca;
    zxtest::CertOptions o;
    o.ipAddresses = {"127.0.0.1"};
    o.notAfterSeconds = 365L * 24 * 3600;
    std::string err;
    if (!zxtest::MakeTestCa("Zentrax Fake Host Test CA", ca, &err)) {
        std::fprintf(stderr, "fakehost: %s\n", err.c_str());
        return 1;
    }
    if (!zxtest::WritePemFile(dir + "/ca.pem", ca.certPem)) {
        std::fprintf(stderr, "fakehost: cannot write into %s\n", dir.c_str());
        return 1;
    }
    static const struct {
        const char* name;
        fakehost::CertFault fault;
    } kCerts[] = {{"host", fakehost::CertFault::None},
                  {"untrusted", fakehost::CertFault::Untrusted},
                  {"expired", fakehost::CertFault::Expired},
                  {"wrongname", fakehost::CertFault::WrongName}};
    std::string written = dir + "/ca.pem";
    for (const auto& c : kCerts) {
        zxtest::PemPair cert;
        const std::string base = dir + "/" + c.name;
        if (!fakehost::MakeHostCertificate(ca, o, c.fault, cert, &err)) {
            std::fprintf(stderr, "fakehost: %s\n", err.c_str());
            return 1;
        }
        if (!zxtest::WritePemFile(base + ".pem", cert.certPem) || !zxtest::WritePemFile(base + ".key", cert.keyPem)) {
            std::fprintf(stderr, "fakehost: cannot write into %s\n", dir.c_str());
            return 1;
        }
        written += ", " + base + ".pem, " + base + ".key";
    }
    std::printf("wrote %s\n", written.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    fakehost::FakeHostOptions opt;
    // Nobody reads the record here: a long run must not grow with it.
    opt.keepReceived = 0;
    std::string certFile, keyFile;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc)
                return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--make-test-pki" && value(v))
            return MakePki(v);
        if (a == "--port" && value(v))
            opt.port = std::atoi(v.c_str());
        else if (a == "--cert" && value(v))
            certFile = v;
        else if (a == "--key" && value(v))
            keyFile = v;
        else if (a == "--bind" && value(v))
            opt.bindAddress = v;
        else if (a == "--delay-ms" && value(v))
            opt.delayMs = static_cast<std::uint32_t>(std::strtoul(v.c_str(), nullptr, 10));
        else if (a == "--fault-advices")
            opt.faultAdvices = true;
        else if (a == "--mode" && value(v)) {
            if (!fakehost::ParseReplyMode(v, opt.reply) && !fakehost::ParseBehaviour(v, opt.behaviour))
                return Usage();
        } else
            return Usage();
    }
    if (certFile.empty() || keyFile.empty() || opt.port < 0 || opt.port > 65535)
        return Usage();
    if (!ReadFile(certFile, opt.certChainPem) || !ReadFile(keyFile, opt.keyPem)) {
        std::fprintf(stderr, "fakehost: cannot read %s or %s\n", certFile.c_str(), keyFile.c_str());
        return 1;
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGPIPE, SIG_IGN);

    fakehost::FakeHost host;
    host.SetReporter([](const std::string& text) {
        std::printf("fakehost: %s\n", text.c_str());
        std::fflush(stdout);
    });
    std::string err;
    if (!host.Start(opt, &err)) {
        std::fprintf(stderr, "fakehost: %s\n", err.c_str());
        return 1;
    }
    std::printf("fakehost: listening on %s:%d\n", opt.bindAddress.c_str(), host.Port());
    std::fflush(stdout);
    while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    host.Stop();
    return 0;
}
