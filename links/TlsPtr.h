#pragma once
// The TLS library's objects held by std::unique_ptr (the deleter template
// and the libcrypto aliases are in crypto/OpenSslPtr.h).

#include <openssl/ssl.h>

#include "crypto/OpenSslPtr.h"

using SslPtr = OpenSslPtr<SSL, SSL_free>;
using SslCtxPtr = OpenSslPtr<SSL_CTX, SSL_CTX_free>;
using SslSessionPtr = OpenSslPtr<SSL_SESSION, SSL_SESSION_free>;
