#pragma once
// The working folder the request code expects: a log folder, the merchant
// parameters at their defaults, and the key files the crypto provider reads.

#include <sys/stat.h>

#include <fstream>

#include "FuzzSupport.h"
#include "config/CParmSettingsStore.h"
#include "crypto/CCryptoProvider.h"

namespace zxfuzz
{

inline void EnterTransactionFolder(bool withCrypto)
{
    EnterWorkFolder();
    static const bool ready = [] {
        ::mkdir("CORVANA_LOGS", 0700);
        if (!GetParmSettingsStore().ResetToDefaults())
            Violated();
        return true;
    }();
    (void)ready;
    if (withCrypto) {
        static const bool started = [] {
            std::ifstream in(ZX_SOURCE_DIR "/tests/data/zentrax-keys.ini", std::ios::binary);
            std::ofstream out("zentrax-keys.ini", std::ios::binary);
            out << in.rdbuf();
            out.close();
            ::chmod("zentrax-keys.ini", 0600);
            if (!GetCryptoProvider().Start())
                Violated();
            return true;
        }();
        (void)started;
    }
}

}  // namespace zxfuzz
