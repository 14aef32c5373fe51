#pragma once
// The document of the single-document window. The server keeps no document:
// the class exists so the window has the usual document, view and frame.

class CVantrellDoc
{
public:
    void OnNewDocument() {}
    void Serialize() {}
};
