#include "links/SecurityInterface.h"

#include <openssl/err.h>
#include <openssl/ssl.h>


namespace {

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
    // One request per connection: no sessions to resume.
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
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
