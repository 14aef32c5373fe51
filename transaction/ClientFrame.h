#pragma once
// The frame around every message the server sends to a POS client:
// FS, '2' for an encrypted body or '0' for a plain one, "00", STX, the body,
// ETX. The body is neither escaped nor counted: the client finds the end of
// the frame by its ETX.

#include <string>

#include "foundation/Controls.h"

inline std::string BuildClientFrame(const std::string& body, bool encrypted)
{
    std::string frame;
    frame.reserve(body.size() + 6);
    frame += kFS;
    frame += encrypted ? '2' : '0';
    frame += "00";
    frame += kSTX;
    frame += body;
    frame += kETX;
    return frame;
}
