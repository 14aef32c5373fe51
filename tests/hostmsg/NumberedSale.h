#pragma once
// A swiped Visa sale of 12.50 on lane 03: what the numbering tests and the
// numbering benchmark build.

#include "transaction/CRequest.h"
#include "transaction/TranCodes.h"

namespace hostmsgtest
{

inline CRequest NumberedSale()
{
    CRequest r;
    r.TranCode = TranCodes::Sale;
    r.TranCodeText = "Sale";
    r.CardType = "VISA";
    r.Swiped = true;
    r.Track2 = "4111111111111111=2812101123456789";
    r.AcctNo = "4111111111111111";
    r.ExpDate = "1228";
    r.TotalAmount = "1250";
    r.LaneID = "0003";
    return r;
}

}  // namespace hostmsgtest
