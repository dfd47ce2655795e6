#include "imageserver/ImageServerDatabaseConnection.h"

using NmThread::CmAutoLock;

CmImageServerDatabaseConnection::CmImageServerDatabaseConnection() {}

CmImageServerDatabaseConnection::~CmImageServerDatabaseConnection() {}

bool CmImageServerDatabaseConnection::Goto(int64_t llTimeMs, int nCompressionRate) {
  CmAutoLock lock(csRequest);
  const int nRequestId = NextRequestId();
  const std::string sText = requestBuilder.BuildGotoRequest(nRequestId, llTimeMs, nCompressionRate);
  return !sText.empty() && SendRequest(sText, true, nRequestId);
}
