#pragma once
// The pair of WorldPay host endpoints, primary and secondary, with the mark of
// the current one. Both start as the built-in endpoint; no merchant parameter
// or other input changes them, so card traffic can only go to the host named
// at build time. A worker that fails to connect reports the endpoint it used
// and the mark moves to the other entry.
//
// Many workers call in at once: every operation holds the pair's lock and
// hands out copies.
//
// A reset and every failure report refresh the pair: the host names are
// looked up again on the next connection (see HostNameCache).

#include <mutex>
#include <string>

#include "links/CHostEndpoint.h"

// The built-in WorldPay host name (a build setting) and port.
const std::string& BuiltInWorldPayHost();
inline constexpr int kWorldPayPort = 6661;

class CHostAddressList
{
public:
    // Both entries the built-in endpoint.
    CHostAddressList();
    // Both entries the given endpoint (tests point the pair at a local host).
    explicit CHostAddressList(CHostEndpoint defaultEndpoint);
    // Two different entries, for tests that take one host down and let the
    // workers fail over to the other.
    CHostAddressList(CHostEndpoint primary, CHostEndpoint secondary);
    virtual ~CHostAddressList() = default;
    CHostAddressList(const CHostAddressList&) = delete;
    CHostAddressList& operator=(const CHostAddressList&) = delete;

    // Both entries back to their defaults, the primary current.
    void Reset();
    CCurrentHost GetCurrent();
    // The endpoint a connection failed on: when it is the current entry the
    // mark moves to the other one. Returns the entry current afterwards.
    CCurrentHost ReportFailure(CHostEndpoint failed);
    // Which entry is current (for the status display and tests).
    bool IsPrimaryCurrent();

    // The built-in endpoint: the built-in host, port "6661".
    static CHostEndpoint DefaultEndpoint();

private:
    void SetDefaults();
    CCurrentHost CurrentEndpoint() const;

    std::mutex lock_;
    const CHostEndpoint default_;
    const CHostEndpoint defaultSecondary_;
    CHostEndpoint primary_;
    CHostEndpoint secondary_;
    bool primaryCurrent_ = true;
    bool secondaryCurrent_ = false;
};

// The process-wide pair (third of the process-wide objects).
CHostAddressList& GetHostAddressList();
