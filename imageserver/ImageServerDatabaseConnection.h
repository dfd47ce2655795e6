#pragma once

#include <cstdint>

#include "imageserver/ImageServerConnection.h"

// A connection to an image server that also serves its recordings.
class CmImageServerDatabaseConnection : public CmImageServerConnection
{
public:
    CmImageServerDatabaseConnection();
    ~CmImageServerDatabaseConnection() override;

    // Asks for recorded media from llTimeMs (milliseconds since 1970). The
    // request holds back later ones until its answer arrives. False when not
    // connected, when the text cannot be built, or when the write queue is full.
    bool Goto(int64_t llTimeMs, int nCompressionRate);
    // The same, telling the request id that the answer will carry. A
    // pipelined goto does not hold back other pipelined gotos, only the
    // requests of other kinds that follow it.
    bool Goto(int64_t llTimeMs, int nCompressionRate, int32_t& nRequestId, bool bPipelined = false);
};
