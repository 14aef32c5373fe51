/*
 * Checks merchant parameter values by type code: "YN1" takes exactly "Y" or "N"; "NS1" takes ASCII
 * digits, "AN1" ASCII letters and digits, and "AN2" bytes 0x20 to 0x7F, each of these three also
 * within the length range. Any other code rejects every value. Whether the length is checked is
 * fixed once, in the constructor. DefaultValue builds each type's fallback from the minimum
 * length.
 */
#include "config/CParmType.h"

#include <algorithm>

#include "foundation/Constants.h"
#include "foundation/TextHelpers.h"

namespace
{
constexpr char kInvalidTypeCode[] = "INV";

bool IsLetterOrDigit(unsigned char c)
{
    return IsAsciiDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// DEL passes: the host's "printable" range ends at 0x7F, not 0x7E.
bool IsPrintable(unsigned char c)
{
    return c >= 0x20 && c <= 0x7F;
}

template <typename Pred>
bool AllOf(const std::string& value, Pred pred)
{
    // The cast to unsigned char hands bytes of 0x80 and above to the predicates as 128 to 255
    // rather than as negative values, so each predicate rejects them.
    return std::all_of(value.begin(), value.end(), [&](char c) { return pred(static_cast<unsigned char>(c)); });
}
}  // namespace

CParmType::CParmType() : typeCode_(kInvalidTypeCode) {}

CParmType::CParmType(const std::string& typeCode, int minLen, int maxLen)
    : typeCode_(typeCode),
      minLen_(minLen),
      maxLen_(maxLen),
      lengthChecked_(typeCode == ParmTypeCodes::NS1 || typeCode == ParmTypeCodes::AN1 || typeCode == ParmTypeCodes::AN2)
{
}

CParmType::~CParmType() = default;

std::string CParmType::DefaultValue() const
{
    if (typeCode_ == ParmTypeCodes::NS1 || typeCode_ == ParmTypeCodes::AN1)
        return std::string(static_cast<std::size_t>(std::max(minLen_, 1)), '0');
    if (typeCode_ == ParmTypeCodes::YN1)
        return "N";
    if (typeCode_ == ParmTypeCodes::AN2)
        return std::string(static_cast<std::size_t>(std::max(minLen_, 0)), '0');
    return "";
}

bool CParmType::LengthFits(const std::string& value) const
{
    if (!lengthChecked_)
        return true;
    // Compared as signed numbers: against a size_t, a minLen of -1 would turn into a huge unsigned
    // value and reject every length.
    long long len = static_cast<long long>(value.size());
    return len >= minLen_ && len <= maxLen_;
}

bool CParmType::Validate(const std::string& value) const
{
    if (typeCode_ == ParmTypeCodes::YN1)
        return value == "Y" || value == "N";
    if (typeCode_ == ParmTypeCodes::NS1)
        return LengthFits(value) && AllOf(value, IsAsciiDigit);
    if (typeCode_ == ParmTypeCodes::AN1)
        return LengthFits(value) && AllOf(value, IsLetterOrDigit);
    if (typeCode_ == ParmTypeCodes::AN2)
        return LengthFits(value) && AllOf(value, IsPrintable);
    return false;
}

bool CParmType::IsEqual(const CParmType& other) const
{
    return typeCode_ == other.typeCode_ && minLen_ == other.minLen_ && maxLen_ == other.maxLen_ &&
           lengthChecked_ == other.lengthChecked_;
}
