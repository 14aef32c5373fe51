/*
 * Keeps the process-wide primary and secondary host endpoints and which one is current; the build
 * fails unless ZX_WORLDPAY_HOST is defined. Public calls take lock_, then use SetDefaults or
 * CurrentEndpoint, which expect the lock to be held already. Failure reports move the current mark
 * between the two entries.
 */
#include "links/CHostAddressList.h"

#include "foundation/TextHelpers.h"
#include "links/HostNameCache.h"

#ifndef ZX_WORLDPAY_HOST
#error "ZX_WORLDPAY_HOST must name the WorldPay host (set ZENTRAX_WORLDPAY_HOST)"
#endif

const std::string& BuiltInWorldPayHost()
{
    static const std::string host = ZX_WORLDPAY_HOST;
    return host;
}

CHostEndpoint CHostAddressList::DefaultEndpoint()
{
    return CHostEndpoint(BuiltInWorldPayHost(), IntToString(kWorldPayPort));
}

CHostAddressList::CHostAddressList() : CHostAddressList(DefaultEndpoint()) {}

CHostAddressList::CHostAddressList(CHostEndpoint defaultEndpoint) : CHostAddressList(defaultEndpoint, defaultEndpoint)
{
}

CHostAddressList::CHostAddressList(CHostEndpoint primary, CHostEndpoint secondary)
    : default_(std::move(primary)),
      defaultSecondary_(std::move(secondary)),
      primary_(default_),
      secondary_(defaultSecondary_)
{
    SetDefaults();
}

// Runs only under lock_ or inside the constructor, since it rewrites every field the lock guards.
void CHostAddressList::SetDefaults()
{
    primary_ = default_;
    secondary_ = defaultSecondary_;
    primaryCurrent_ = true;
    secondaryCurrent_ = false;
}

// Called with lock_ held; the copy it returns stays valid after the lock is released.
CCurrentHost CHostAddressList::CurrentEndpoint() const
{
    return CCurrentHost(primaryCurrent_ ? primary_ : secondary_);
}

void CHostAddressList::Reset()
{
    std::lock_guard<std::mutex> lock(lock_);
    SetDefaults();
    GetHostNameCache().Refresh();
}

CCurrentHost CHostAddressList::GetCurrent()
{
    std::lock_guard<std::mutex> lock(lock_);
    return CurrentEndpoint();
}

CCurrentHost CHostAddressList::ReportFailure(CHostEndpoint failed)
{
    std::lock_guard<std::mutex> lock(lock_);
    // Whatever failed (the lookup, the connect, the handshake), the next
    // connection to either entry starts from a fresh name lookup.
    GetHostNameCache().Refresh();
    // Example: with both entries equal, a failure while the primary is current marks the
    // secondary, and the next marks the primary again. A report naming the entry that is not
    // current changes nothing.
    if (primaryCurrent_ && failed.SameAs(primary_)) {
        primaryCurrent_ = false;
        secondaryCurrent_ = true;
    } else if (secondaryCurrent_ && failed.SameAs(secondary_)) {
        primaryCurrent_ = true;
        secondaryCurrent_ = false;
    }
    return CurrentEndpoint();
}

bool CHostAddressList::IsPrimaryCurrent()
{
    std::lock_guard<std::mutex> lock(lock_);
    return primaryCurrent_;
}

CHostAddressList& GetHostAddressList()
{
    static CHostAddressList instance;
    return instance;
}
