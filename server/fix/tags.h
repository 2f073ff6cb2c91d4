// FIX 4.4 tag numbers by their field names, for the gateway and its tests. Plain C++14, as the
// gateway is; which fields a message carries and what their values mean are the gateway's.
#pragma once

namespace zve {
namespace fix {
namespace tag {

// The header and the session's own messages.
constexpr int kBeginString = 8, kBodyLength = 9, kCheckSum = 10, kMsgSeqNum = 34, kMsgType = 35;
constexpr int kPossDupFlag = 43, kSenderCompId = 49, kSendingTime = 52, kTargetCompId = 56;
constexpr int kBeginSeqNo = 7, kNewSeqNo = 36, kEncryptMethod = 98, kHeartBtInt = 108;
constexpr int kTestReqId = 112, kOrigSendingTime = 122, kGapFillFlag = 123;
constexpr int kResetSeqNumFlag = 141, kUsername = 553, kPassword = 554;

// Orders and their reports.
constexpr int kAvgPx = 6, kClOrdId = 11, kCumQty = 14, kExecId = 17, kExecInst = 18;
constexpr int kLastPx = 31, kLastQty = 32, kOrderId = 37, kOrderQty = 38, kOrdStatus = 39;
constexpr int kOrdType = 40, kOrigClOrdId = 41, kPrice = 44, kSide = 54, kSymbol = 55;
constexpr int kText = 58, kTimeInForce = 59, kTransactTime = 60, kStopPx = 99;
constexpr int kCxlRejReason = 102, kExecType = 150, kLeavesQty = 151, kCxlRejResponseTo = 434;

// News.
constexpr int kLinesOfText = 33, kHeadline = 148;

// Refusals of a message the session layer accepted.
constexpr int kRefSeqNum = 45, kRefMsgType = 372, kBusinessRejectRefId = 379;
constexpr int kBusinessRejectReason = 380;

// Market data.
constexpr int kNoRelatedSym = 146, kMdReqId = 262, kSubscriptionRequestType = 263;
constexpr int kMarketDepth = 264, kNoMdEntryTypes = 267, kNoMdEntries = 268, kMdEntryType = 269;
constexpr int kMdEntryPx = 270, kMdEntrySize = 271, kMdUpdateAction = 279;
constexpr int kMdReqRejReason = 281, kMdEntryPositionNo = 290;

}  // namespace tag
}  // namespace fix
}  // namespace zve
