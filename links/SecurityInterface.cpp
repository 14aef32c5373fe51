#include "links/SecurityInterface.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <map>

namespace
{

// The kept sessions of one context, by host endpoint.
struct SessionStore {
    std::mutex lock;
    std::map<std::string, SSL_SESSION*> sessions;

    ~SessionStore()
    {
        for (auto& [endpoint, session] : sessions) SSL_SESSION_free(session);
    }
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
    auto* slot = static_cast<SSL_SESSION**>(SSL_get_ex_data(ssl, SecurityInterface::PendingSessionIndex()));
    if (!slot)
        return 0;  // not ours: OpenSSL frees it
    if (*slot)
        SSL_SESSION_free(*slot);
    *slot = session;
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

bool SecurityInterface::Close()
{
    std::lock_guard<std::mutex> lock(lock_);
    if (context_) {
        SSL_CTX_free(context_);
        context_ = nullptr;
    }
    credentialHeld_ = false;
    loaded_ = false;
    return true;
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
    if (context_) {
        SSL_CTX_free(context_);
        context_ = nullptr;
        credentialHeld_ = false;
    }
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) {
        errorText_ = LastOpenSslError("SSL_CTX_new");
        return false;
    }
    if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1) {
        errorText_ = LastOpenSslError("SSL_CTX_set_min_proto_version");
        SSL_CTX_free(ctx);
        return false;
    }
    if (SSL_CTX_set_default_verify_paths(ctx) != 1) {
        errorText_ = LastOpenSslError("SSL_CTX_set_default_verify_paths");
        SSL_CTX_free(ctx);
        return false;
    }
    // The chain and the name are checked after the handshake (and only when
    // the merchant asks for it), so the handshake itself accepts any peer.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    if (resumption_) {
        auto* store = new SessionStore;
        if (SessionStoreIndex() < 0 || SSL_CTX_set_ex_data(ctx, SessionStoreIndex(), store) != 1) {
            delete store;
            errorText_ = LastOpenSslError("SSL_CTX_set_ex_data");
            SSL_CTX_free(ctx);
            return false;
        }
        // Client sessions are handed to the connection that made them
        // (CollectNewSession); the context's own cache keeps nothing.
        SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
        SSL_CTX_sess_set_new_cb(ctx, CollectNewSession);
    } else {
        SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
        SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
    }
    context_ = ctx;
    credentialHeld_ = true;
    errorText_.clear();
    return true;
}

bool SecurityInterface::IsOpen() const
{
    std::lock_guard<std::mutex> lock(lock_);
    return credentialHeld_;
}

SSL_CTX* SecurityInterface::NewContextReference() const
{
    std::lock_guard<std::mutex> lock(lock_);
    if (!context_ || SSL_CTX_up_ref(context_) != 1)
        return nullptr;
    return context_;
}

SSL_SESSION* SecurityInterface::SessionFor(SSL_CTX* context, const std::string& endpoint)
{
    SessionStore* store = StoreOf(context);
    if (!store)
        return nullptr;
    // Each connection gets its own copy: a connection writes to its session
    // as it resumes it, and workers resume at the same time.
    std::lock_guard<std::mutex> lock(store->lock);
    auto it = store->sessions.find(endpoint);
    return it == store->sessions.end() ? nullptr : SSL_SESSION_dup(it->second);
}

void SecurityInterface::KeepSession(SSL_CTX* context, const std::string& endpoint, SSL_SESSION* session)
{
    SessionStore* store = StoreOf(context);
    if (!store || !session || SSL_SESSION_is_resumable(session) != 1) {
        SSL_SESSION_free(session);
        return;
    }
    // The connection that made the session still uses it; the store keeps
    // a copy of its own that no connection ever touches.
    SSL_SESSION* own = SSL_SESSION_dup(session);
    SSL_SESSION_free(session);
    if (!own)
        return;
    SSL_SESSION* old = nullptr;
    {
        std::lock_guard<std::mutex> lock(store->lock);
        SSL_SESSION*& kept = store->sessions[endpoint];
        old = kept;
        kept = own;
    }
    if (old)
        SSL_SESSION_free(old);
}

void SecurityInterface::ForgetSession(SSL_CTX* context, const std::string& endpoint)
{
    SessionStore* store = StoreOf(context);
    if (!store)
        return;
    SSL_SESSION* old = nullptr;
    {
        std::lock_guard<std::mutex> lock(store->lock);
        auto it = store->sessions.find(endpoint);
        if (it == store->sessions.end())
            return;
        old = it->second;
        store->sessions.erase(it);
    }
    SSL_SESSION_free(old);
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
