#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/Socket.h"
#include "foundation/Thread.h"
#include "foundation/ThreadMutex.h"
#include "imageserver/CameraThreadOwner.h"

// Opens the TCP connection to the image server away from the caller's thread
// and reports back once, through the owner's OnConnectThreadFinished.
//
// The thread owns the socket client it connects with, so an attempt can be
// abandoned while it still runs: Abandon cuts the owner off and gives the TCP
// attempt up (it waits on the socket and a cancel signal together, so it ends
// at once instead of hanging until the system gives up on an offline host).
// Release hands such a thread to a process-wide list, the thread finds its
// owner gone, closes what it opened and ends by itself, and a later Release or
// ReapAbandoned joins and deletes it. Nothing the abandoned thread touches
// belongs to the owner any more.
class CmCameraConnectThread : public NmThread::CmThread
{
public:
    CmCameraConnectThread(uint16_t nPort, const std::string& sHost, ImCameraThreadOwner* pOwner);
    ~CmCameraConnectThread() override;

    // True from construction until the TCP attempt has ended (also before the
    // thread has got going, so that an owner never waits for an attempt that
    // is about to start).
    bool IsRunning() const { return bRunning.load(); }
    // The opened connection, or null after a failure; valid once IsRunning is
    // false, for as long as this object lives.
    NmSocket::CmStreamSocketConnection* GetConnection() const { return pConnection; }
    // Why there is no connection, valid as GetConnection: the host name did
    // not resolve, or the system's error number of the TCP attempt (0 when
    // none was given).
    bool IsHostNotFound() const { return bHostNotFound; }
    int GetSystemErrorCode() const { return nSystemErrorCode; }
    // The client that owns the connection; the owner disconnects through it.
    NmSocket::CmStreamSocketClient& GetSocketClient() { return socketClient; }

    // Cuts the link to the owner (no call reaches it after this returns) and
    // gives up a TCP attempt still under way.
    void Abandon();

    // Ends the owner's use of a connect thread: deletes it when its attempt is
    // over, abandons it when the attempt still runs. Never waits for a TCP
    // attempt. Also deletes earlier abandoned threads that have ended since.
    static void Release(CmCameraConnectThread* pThread);
    // Deletes the abandoned threads that have ended; returns how many are
    // still in their TCP attempt.
    static size_t ReapAbandoned();

protected:
    bool ThreadFunction(void* pArgument) override;

private:
    void CloseClient();
    void NoteFailure(const NmError::CmError& error);

    NmThread::CmCriticalSection csOwner;  // guards pOwner; held while the owner is called
    ImCameraThreadOwner* pOwner;
    uint16_t nPort;
    std::string sHost;
    NmSocket::CmStreamSocketClient socketClient;
    NmSocket::CmStreamSocketClient* pSocketClient;
    NmSocket::CmSocketWakeSignal cancelSignal;  // set by Abandon
    std::atomic<bool> bRunning;
    NmSocket::CmStreamSocketConnection* pConnection;
    bool bHostNotFound;
    int nSystemErrorCode;
};
