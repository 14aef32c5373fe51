/*
 * Splits one decrypted request into key=value items kept in a hash map, and wipes a value's text
 * before it is replaced, removed or destroyed. Load walks the record item by item; Has, Find and
 * Get only read the map; Set and Remove change it.
 */
#include "transaction/CRequestMap.h"

#include "foundation/Controls.h"
#include "platform/Wipe.h"

CRequest::CRequestMap::CRequestMap(const std::string& record)
{
    Load(record);
}

CRequest::CRequestMap::~CRequestMap()
{
    for (auto& item : items_) {
        zx::WipeText(item.second);
    }
}

void CRequest::CRequestMap::Load(const std::string& record)
{
    std::size_t start = 0;
    // Using <= lets the item after the last FS be read; once start equals the size, find gives
    // npos, nothing is stored and start passes the end.
    while (start <= record.size()) {
        std::size_t end = record.find(kFS, start);
        if (end == std::string::npos) {
            end = record.size();
        }
        const std::size_t equals = record.find('=', start);
        // The '=' must lie before this item's FS, or it belongs to a later item: in "a<FS>b=1" the
        // item "a" is skipped.
        if (equals != std::string::npos && equals < end) {
            // Copied straight from the record into the map's own text: no
            // temporary copy of the value is left behind.
            std::string& value = items_[record.substr(start, equals - start)];
            // A repeated key's earlier value is zeroed before the later one overwrites it.
            zx::WipeText(value);
            value.assign(record, equals + 1, end - equals - 1);
        }
        start = end + 1;
    }
}

bool CRequest::CRequestMap::Has(const std::string& key) const
{
    return items_.find(key) != items_.end();
}

const std::string* CRequest::CRequestMap::Find(const std::string& key) const
{
    const auto it = items_.find(key);
    return it == items_.end() ? nullptr : &it->second;
}

std::string CRequest::CRequestMap::Get(const std::string& key) const
{
    const std::string* value = Find(key);
    return value ? *value : std::string();
}

void CRequest::CRequestMap::Set(const std::string& key, const std::string& value)
{
    std::string& held = items_[key];
    zx::WipeText(held);
    held = value;
}

void CRequest::CRequestMap::Remove(const std::string& key)
{
    const auto it = items_.find(key);
    if (it != items_.end()) {
        zx::WipeText(it->second);
        items_.erase(it);
    }
}
