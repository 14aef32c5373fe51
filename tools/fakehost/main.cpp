// fakehost: a fake WorldPay host for demos by hand.
//
//   fakehost --port N --cert F --key F [--mode MODE] [--delay-ms N] [--bind ADDR]
//   fakehost --make-test-pki DIR
//
// MODE is a reply kind (approve, decline, partial, batch, totals) or a
// behaviour (silent, close, cut, overlong); a delay applies to answers.
// --make-test-pki writes a fresh test CA (ca.pem) and a certificate for
// "localhost" and 127.0.0.1 issued by it (host.pem, host.key) into DIR; point
// the server's SSL_CERT_FILE at ca.pem so that it trusts the fake host.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "TestPki.h"
#include "fakehost/FakeHost.h"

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
    std::fprintf(stderr,
                 "usage: fakehost --port N --cert FILE --key FILE [--mode approve|decline|partial|batch|totals|"
                 "silent|close|cut|overlong] [--delay-ms N] [--bind ADDR]\n"
                 "       fakehost --make-test-pki DIR\n");
    return 2;
}

int MakePki(const std::string& dir)
{
    zxtest::PemPair ca, host;
    zxtest::CertOptions o;
    o.ipAddresses = {"127.0.0.1"};
    o.notAfterSeconds = 365L * 24 * 3600;
    std::string err;
    if (!zxtest::MakeTestCa("Zentrax Fake Host Test CA", ca, &err) || !zxtest::MakeServerCert(ca, o, host, &err)) {
        std::fprintf(stderr, "fakehost: %s\n", err.c_str());
        return 1;
    }
    if (!zxtest::WritePemFile(dir + "/ca.pem", ca.certPem) || !zxtest::WritePemFile(dir + "/host.pem", host.certPem) ||
        !zxtest::WritePemFile(dir + "/host.key", host.keyPem)) {
        std::fprintf(stderr, "fakehost: cannot write into %s\n", dir.c_str());
        return 1;
    }
    std::printf("wrote %s/ca.pem, %s/host.pem, %s/host.key\n", dir.c_str(), dir.c_str(), dir.c_str());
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
