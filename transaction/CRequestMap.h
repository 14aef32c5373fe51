#pragma once
// The key=value items of one decrypted request, as the parsers read them.
//
// Items are separated by FS; an empty item and an item without '=' are
// ignored. The key is the text before the first '=' and the value all that
// follows (it may be empty and may hold '=' itself). Keys are compared
// exactly, nothing is trimmed, and a repeated key keeps its later value: POS
// clients rely on appending an item to override one they built earlier.

#include <string>
#include <unordered_map>

#include "transaction/CRequest.h"

class CRequest::CRequestMap
{
public:
    CRequestMap() = default;
    explicit CRequestMap(const std::string& record);
    // The values are the request's card data: each is wiped when the map
    // goes or when Set or Remove replaces it.
    ~CRequestMap();
    CRequestMap(const CRequestMap&) = delete;
    CRequestMap& operator=(const CRequestMap&) = delete;

    // Adds the items of a record; later items replace earlier ones.
    void Load(const std::string& record);

    // A key is present when an item carried it, even with an empty value.
    bool Has(const std::string& key) const;
    // The value of a present key; nullptr when the key is missing.
    const std::string* Find(const std::string& key) const;
    // The value, or "" when the key is missing.
    std::string Get(const std::string& key) const;

    void Set(const std::string& key, const std::string& value);
    void Remove(const std::string& key);
    std::size_t Count() const { return items_.size(); }

private:
    std::unordered_map<std::string, std::string> items_;
};
