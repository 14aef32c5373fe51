#include "links/SecurityInterface.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <map>
#include <memory>

#include "platform/Clock.h"

namespace
{

struct KeptSession {
    SslSessionPtr session;
    std::time_t fullHandshakeAt = 0;
};

// The kept sessions of one context, by host endpoint.
struct SessionStore {
    std::mutex lock;
    std::map<std::string, KeptSession> sessions;
};

void FreeSessionStore(void* /*parent*/, void* ptr, CRYPTO_EX_DATA* /*data*/, int /*index*/, long /*argl*/,
                      void* /*argp*/)
{
    delete static_cast<SessionStore*>(ptr);
}

int SessionStoreIndex()
{
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, FreeSessionStore);
    return index;
}

SessionStore* StoreOf(SSL_CTX* context)
{
    if (!context || SessionStoreIndex() < 0)
        return nullptr;
    return static_cast<SessionStore*>(SSL_CTX_get_ex_data(context, SessionStoreIndex()));
}

// The host hands out a session (with TLS 1.3 after the handshake, in the
// first read): it goes to the connection's slot, replacing an older one.
int CollectNewSession(SSL* ssl, SSL_SESSION* session)
{
    auto* slot = static_cast<SslSessionPtr*>(SSL_get_ex_data(ssl, SecurityInterface::PendingSessionIndex()));
    if (!slot)
        return 0;  // not ours: OpenSSL frees it
    slot->reset(session);
    return 1;
}

std::string LastOpenSslError(const char* what)
{
    unsigned long e = ERR_get_error();
    ERR_clear_error();
    char text[256];
    ERR_error_string_n(e, text, sizeof text);
    return std::string(what) + ": " + text;
}

}  // namespace

SecurityInterface::SecurityInterface()
{
    // Initialising the library here registers its exit clean-up while this
    // object is being built, so that clean-up runs after this destructor has
    // released the context, never before.
    OPENSSL_init_ssl(0, nullptr);
}

SecurityInterface::~SecurityInterface()
{
    Close();
}

bool SecurityInterface::Open()
{
    if (!Load())
        return false;
    if (AcquireClientCredentials())
        return true;
    std::string why = GetErrorText();
    Close();
    std::lock_guard<std::mutex> lock(lock_);
    errorText_ = why;
    return false;
}

void SecurityInterface::Close()
{
    std::lock_guard<std::mutex> lock(lock_);
    context_.reset();
    credentialHeld_ = false;
    loaded_ = false;
}

bool SecurityInterface::Load()
{
    std::lock_guard<std::mutex> lock(lock_);
    if (OPENSSL_init_ssl(0, nullptr) != 1) {
        errorText_ = LastOpenSslError("OPENSSL_init_ssl");
        return false;
    }
    loaded_ = true;
    return true;
}

void SecurityInterface::Unload()
{
    // OpenSSL cleans itself up at process exit.
    std::lock_guard<std::mutex> lock(lock_);
    loaded_ = false;
}

bool SecurityInterface::AcquireClientCredentials()
{
    std::lock_guard<std::mutex> lock(lock_);
    context_.reset();
    credentialHeld_ = false;
    SslCtxPtr ctx(SSL_CTX_new(TLS_client_method()));
    if (!ctx) {
        errorText_ = LastOpenSslError("SSL_CTX_new");
        return false;
    }
    if (SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION) != 1) {
        errorText_ = LastOpenSslError("SSL_CTX_set_min_proto_version");
        return false;
    }
    if (SSL_CTX_set_default_verify_paths(ctx.get()) != 1) {
        errorText_ = LastOpenSslError("SSL_CTX_set_default_verify_paths");
        return false;
    }
    // The host's replies may carry card data: the library wipes each one's
    // decrypted bytes once read, and its buffers when a connection goes.
    SSL_CTX_set_options(ctx.get(), SSL_OP_CLEANSE_PLAINTEXT);
    // The chain and the name are checked after the handshake (and only when
    // the merchant asks for it), so the handshake itself accepts any peer.
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
    if (resumption_) {
        auto store = std::make_unique<SessionStore>();
        if (SessionStoreIndex() < 0 || SSL_CTX_set_ex_data(ctx.get(), SessionStoreIndex(), store.get()) != 1) {
            errorText_ = LastOpenSslError("SSL_CTX_set_ex_data");
            return false;
        }
        // The context owns the store from here on (FreeSessionStore).
        store.release();
        // Client sessions are handed to the connection that made them
        // (CollectNewSession); the context's own cache keeps nothing.
        SSL_CTX_set_session_cache_mode(ctx.get(), SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
        SSL_CTX_sess_set_new_cb(ctx.get(), CollectNewSession);
    } else {
        SSL_CTX_set_session_cache_mode(ctx.get(), SSL_SESS_CACHE_OFF);
        SSL_CTX_set_options(ctx.get(), SSL_OP_NO_TICKET);
    }
    context_ = std::move(ctx);
    credentialHeld_ = true;
    errorText_.clear();
    return true;
}

bool SecurityInterface::IsOpen() const
{
    std::lock_guard<std::mutex> lock(lock_);
    return credentialHeld_;
}

SslCtxPtr SecurityInterface::NewContextReference() const
{
    std::lock_guard<std::mutex> lock(lock_);
    if (!context_ || SSL_CTX_up_ref(context_.get()) != 1)
        return nullptr;
    return SslCtxPtr(context_.get());
}

SslSessionPtr SecurityInterface::SessionFor(SSL_CTX* context, const std::string& endpoint, std::time_t& fullHandshakeAt)
{
    SessionStore* store = StoreOf(context);
    if (!store)
        return nullptr;
    const std::time_t now = zx::GetClock().Now();
    SslSessionPtr old;
    // Each connection gets its own copy: a connection writes to its session
    // as it resumes it, and workers resume at the same time.
    std::lock_guard<std::mutex> lock(store->lock);
    auto it = store->sessions.find(endpoint);
    if (it == store->sessions.end())
        return nullptr;
    const std::time_t since = it->second.fullHandshakeAt;
    if (now < since || now - since >= kFullHandshakeIntervalSeconds) {
        // Time for a full handshake: the host's certificate is sent and
        // checked afresh, and its session starts a new line.
        old = std::move(it->second.session);
        store->sessions.erase(it);
        return nullptr;
    }
    fullHandshakeAt = since;
    return SslSessionPtr(SSL_SESSION_dup(it->second.session.get()));
}

void SecurityInterface::KeepSession(SSL_CTX* context, const std::string& endpoint, SslSessionPtr session,
                                    std::time_t fullHandshakeAt)
{
    SessionStore* store = StoreOf(context);
    if (!store || !session || SSL_SESSION_is_resumable(session.get()) != 1)
        return;
    // The connection that made the session still uses it; the store keeps
    // a copy of its own that no connection ever touches.
    SslSessionPtr own(SSL_SESSION_dup(session.get()));
    session.reset();
    if (!own)
        return;
    SslSessionPtr old;
    {
        std::lock_guard<std::mutex> lock(store->lock);
        KeptSession& kept = store->sessions[endpoint];
        old = std::move(kept.session);
        kept.session = std::move(own);
        kept.fullHandshakeAt = fullHandshakeAt;
    }
    // The old session is freed here, outside the store's lock.
}

void SecurityInterface::ForgetSession(SSL_CTX* context, const std::string& endpoint)
{
    SessionStore* store = StoreOf(context);
    if (!store)
        return;
    SslSessionPtr old;
    {
        std::lock_guard<std::mutex> lock(store->lock);
        auto it = store->sessions.find(endpoint);
        if (it == store->sessions.end())
            return;
        old = std::move(it->second.session);
        store->sessions.erase(it);
    }
}

int SecurityInterface::PendingSessionIndex()
{
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

void SecurityInterface::SetSessionResumption(bool on)
{
    std::lock_guard<std::mutex> lock(lock_);
    resumption_ = on;
}

std::string SecurityInterface::GetErrorText() const
{
    std::lock_guard<std::mutex> lock(lock_);
    return errorText_;
}

SecurityInterface& GetSecurityInterface()
{
    static SecurityInterface instance;
    return instance;
}
