/*
 * Turns a seek into recorded media into a request text and passes it to the base connection's
 * sending path.
 */
#include "imageserver/ImageServerDatabaseConnection.h"

using NmThread::CmAutoLock;

CmImageServerDatabaseConnection::CmImageServerDatabaseConnection() {}

CmImageServerDatabaseConnection::~CmImageServerDatabaseConnection() {}

bool CmImageServerDatabaseConnection::Goto(int64_t llTimeMs, int nCompressionRate)
{
    int32_t nRequestId = 0;
    return Goto(llTimeMs, nCompressionRate, nRequestId);
}

bool CmImageServerDatabaseConnection::Goto(int64_t llTimeMs, int nCompressionRate, int32_t& nRequestId, bool bPipelined)
{
    // Held from NextRequestId through SendRequest, so that concurrent gotos are handed over in the
    // order of their ids.
    CmAutoLock lock(csRequest);
    nRequestId = NextRequestId();
    const std::string sText = requestBuilder.BuildGotoRequest(nRequestId, llTimeMs, nCompressionRate);
    return !sText.empty() && SendRequest(sText, true, nRequestId, bPipelined);
}
