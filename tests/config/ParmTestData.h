#pragma once
// Texts shared by the configuration tests, written out as the system's
// formats give them.

#include <string>
#include <vector>

#include "foundation/Controls.h"

namespace parmtest
{

// The saved text of the default set.
inline const std::string kDefaultText =
    "2;23;000000000000000;00000000;0;0;N;N;N;;N;Y;N;N;0400;0;1;;18005550100;3;0; ;1;00;0;";

// A sound parameter reply for a merchant, one record per parameter in number
// order; record i is parameter i.
inline std::vector<std::string> GoodRecords()
{
    return {
        "0=P|NS1|1|2|23",
        "1=P|NS1|15|15|123456789012345",
        "2=P|NS1|8|8|87654321",
        "3=P|NS1|1|1|7",
        "4=P|NS1|1|2|3",
        "5=P|YN1|0|0|Y",
        "6=P|YN1|0|0|N",
        "7=P|YN1|0|0|Y",
        "8=P|AN2|0|12|s3cret pass",
        "9=P|YN1|0|0|N",
        "10=P|YN1|0|0|Y",
        "11=P|YN1|0|0|N",
        "12=P|YN1|0|0|Y",
        "13=P|NS1|4|4|2330",
        "14=P|NS1|1|2|1",
        "15=P|NS1|1|3|2",
        "16=P|AN2|0|24|9,",
        "17=P|NS1|1|11|18005551234",
        "18=P|NS1|1|2|15",
        "19=P|NS1|1|1|2",
        "20=P|AN2|1|40|Corner Market",
        "21=P|NS1|1|2|4",
        "22=P|AN1|2|6|AB12",
        "23=P|AN2|1|300|1$2$3$4",
    };
}

// The saved text of GoodRecords() once applied.
inline const std::string kGoodText =
    "2;23;123456789012345;87654321;7;3;Y;N;Y;s3cret pass;N;Y;N;Y;2330;1;2;9,;18005551234;15;2;Corner Market;4;AB12;"
    "1$2$3$4;";

inline std::string JoinRecords(const std::vector<std::string>& records)
{
    std::string text;
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (i > 0)
            text += kFS;
        text += records[i];
    }
    return text;
}

inline std::string GoodReply()
{
    return JoinRecords(GoodRecords());
}

// GoodRecords() with record `index` replaced.
inline std::string ReplyWith(std::size_t index, const std::string& record)
{
    std::vector<std::string> records = GoodRecords();
    records[index] = record;
    return JoinRecords(records);
}

}  // namespace parmtest
