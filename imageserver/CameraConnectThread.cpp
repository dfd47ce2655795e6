#include "imageserver/CameraConnectThread.h"

#include <cstddef>
#include <exception>
#include <list>

using NmThread::CmAutoLock;
using NmThread::CmCriticalSection;

namespace
{

// Connect threads whose owner let go of them while they still ran. Allocated
// once and never destroyed: a thread may still be ending while the process
// exits.
struct CmAbandonedConnectThreads
{
    CmCriticalSection csList;
    std::list<CmCameraConnectThread*> threads;
};

CmAbandonedConnectThreads& GetAbandoned()
{
    static CmAbandonedConnectThreads* pAbandoned = new CmAbandonedConnectThreads;
    return *pAbandoned;
}

}  // namespace

CmCameraConnectThread::CmCameraConnectThread(uint16_t nPort, const std::string& sHost, ImCameraThreadOwner* pOwner)
    : pOwner(pOwner),
      nPort(nPort),
      sHost(sHost),
      pSocketClient(&socketClient),
      bRunning(true),
      pConnection(nullptr),
      bHostNotFound(false),
      nSystemErrorCode(0)
{
}

CmCameraConnectThread::~CmCameraConnectThread()
{
    // The thread body uses the members below, so it must be over before they go.
    try
    {
        Join();
    }
    catch (const NmError::CmError&)
    {
    }
    CloseClient();
}

void CmCameraConnectThread::Abandon()
{
    {
        CmAutoLock lock(csOwner);
        pOwner = nullptr;
    }
    try
    {
        cancelSignal.Set();
    }
    catch (const NmError::CmError&)
    {
        // The attempt then ends when the system gives up on it; the thread still
        // finds its owner gone.
    }
}

void CmCameraConnectThread::Release(CmCameraConnectThread* pThread)
{
    if (pThread != nullptr)
    {
        if (pThread->IsRunning())
        {
            pThread->Abandon();
            CmAbandonedConnectThreads& abandoned = GetAbandoned();
            CmAutoLock lock(abandoned.csList);
            abandoned.threads.push_back(pThread);
        }
        else
        {
            delete pThread;
        }
    }
    ReapAbandoned();
}

size_t CmCameraConnectThread::ReapAbandoned()
{
    std::list<CmCameraConnectThread*> ended;
    size_t nLeft = 0;
    {
        CmAbandonedConnectThreads& abandoned = GetAbandoned();
        CmAutoLock lock(abandoned.csList);
        for (auto it = abandoned.threads.begin(); it != abandoned.threads.end();)
        {
            if ((*it)->IsRunning())
            {
                ++it;
            }
            else
            {
                ended.push_back(*it);
                it = abandoned.threads.erase(it);
            }
        }
        nLeft = abandoned.threads.size();
    }
    // Outside the list lock: each delete waits for the last few steps of its
    // thread body, which never takes that lock.
    for (CmCameraConnectThread* pThread : ended)
    {
        delete pThread;
    }
    return nLeft;
}

bool CmCameraConnectThread::ThreadFunction(void*)
{
    NmSocket::CmStreamSocketConnection* pOpened = nullptr;
    try
    {
        pSocketClient->Open();
        pOpened = pSocketClient->Connect(nPort, sHost, cancelSignal);
    }
    catch (const NmError::CmError& error)
    {
        // An unreachable server is an outcome, not an error: no connection.
        NoteFailure(error);
    }
    catch (const std::exception&)
    {
    }
    pConnection = pOpened;
    bRunning.store(false);

    CmAutoLock lock(csOwner);
    if (pOwner != nullptr)
    {
        pOwner->OnConnectThreadFinished();
    }
    else
    {
        // Abandoned: nobody will take the connection, so it goes at once.
        CloseClient();
    }
    return true;
}

void CmCameraConnectThread::NoteFailure(const NmError::CmError& error)
{
    // The socket client wraps what went wrong: a system error of the TCP
    // attempt, or a plain error when the name did not resolve (a given-up
    // attempt is never reported).
    const NmSocket::CmSocketError* pSocket = dynamic_cast<const NmSocket::CmSocketError*>(&error);
    if (pSocket == nullptr || pSocket->GetCode() != NmSocket::CmSocketError::CODE_CONNECT)
        return;
    const NmError::CmError* pCause = error.GetCause();
    const NmError::CmSystemError* pSystem = dynamic_cast<const NmError::CmSystemError*>(pCause);
    if (pSystem != nullptr)
        nSystemErrorCode = pSystem->GetCode();
    else if (pCause != nullptr && dynamic_cast<const NmError::CmIntegrityError*>(pCause) == nullptr)
        bHostNotFound = true;
}

void CmCameraConnectThread::CloseClient()
{
    try
    {
        socketClient.Close();
    }
    catch (const NmError::CmError&)
    {
    }
    pConnection = nullptr;
}
