#include "foundation/Error.h"

#include <cstdio>

namespace NmError
{

namespace
{

bool IsPlatformFolder(const std::string& sFolder)
{
    return sFolder == "posix" || sFolder == "win32";
}

const char* const NO_SYSTEM_TEXT = " : Further error description unavaliable!";

}  // namespace

std::string FormatOrigin(const char* pFile, int nLine)
{
    const std::string sPath(pFile != nullptr ? pFile : "");
    const std::string::size_type nSlash = sPath.find_last_of("/\\");
    std::string sName = nSlash == std::string::npos ? sPath : sPath.substr(nSlash + 1);
    if (nSlash != std::string::npos && nSlash > 0)
    {
        const std::string::size_type nParent = sPath.find_last_of("/\\", nSlash - 1);
        const std::string::size_type nStart = nParent == std::string::npos ? 0 : nParent + 1;
        const std::string sFolder = sPath.substr(nStart, nSlash - nStart);
        if (IsPlatformFolder(sFolder))
            sName = sFolder + "/" + sName;
    }
    return sName + "(" + std::to_string(nLine) + ")";
}

// CmError

CmError::CmError(const std::string& sOrigin, const std::string& sMessage)
    : m_sOrigin(sOrigin),
      m_sMessage(sMessage),
      m_pCause(nullptr)
{
}

CmError::CmError(const std::string& sOrigin, const std::string& sMessage, const CmError& cause)
    : m_sOrigin(sOrigin),
      m_sMessage(sMessage),
      m_pCause(cause.Clone())
{
}

CmError::CmError(const CmError& other)
    : m_sOrigin(other.m_sOrigin),
      m_sMessage(other.m_sMessage),
      m_pCause(other.m_pCause != nullptr ? other.m_pCause->Clone() : nullptr)
{
}

CmError& CmError::operator=(const CmError& other)
{
    if (this == &other)
        return *this;
    // Clone first: the other's chain may hang below this error's own cause.
    CmError* pCause = other.m_pCause != nullptr ? other.m_pCause->Clone() : nullptr;
    m_sOrigin = other.m_sOrigin;
    m_sMessage = other.m_sMessage;
    delete m_pCause;
    m_pCause = pCause;
    return *this;
}

CmError* CmError::Clone() const
{
    return new CmError(*this);
}

CmError::~CmError()
{
    delete m_pCause;
}

void CmError::Print() const
{
    std::fputs((m_sOrigin + ": " + m_sMessage + "\n").c_str(), stderr);
    std::fflush(stderr);
    if (m_pCause != nullptr)
        m_pCause->Print();
}

std::string CmError::GetOrigin() const
{
    return m_sOrigin;
}

std::string CmError::GetMessage() const
{
    return m_sMessage;
}

std::string CmError::GetDescription() const
{
    std::string sText = m_sOrigin + ": " + m_sMessage;
    if (m_pCause != nullptr)
        sText += "\n" + m_pCause->GetDescription();
    return sText;
}

const CmError* CmError::GetCause() const
{
    return m_pCause;
}

void CmError::AppendToMessage(const std::string& sText)
{
    m_sMessage += sText;
}

// CmIntegrityError

CmIntegrityError::CmIntegrityError(const std::string& sOrigin, const std::string& sMessage, int nCode)
    : CmError(sOrigin, sMessage),
      m_nCode(nCode)
{
}

CmError* CmIntegrityError::Clone() const
{
    return new CmIntegrityError(*this);
}

CmIntegrityError::~CmIntegrityError() = default;

int CmIntegrityError::GetCode() const
{
    return m_nCode;
}

// CmSystemError

// The number is read before anything else runs here, as building the strings
// may touch it.
CmSystemError::CmSystemError(const std::string& sOrigin, const std::string& sMessage)
    : CmSystemError(sOrigin, sMessage, ReadLastErrorNumber())
{
}

CmSystemError::CmSystemError(const std::string& sOrigin, const std::string& sMessage, int nSystemCode)
    : CmError(sOrigin, sMessage),
      m_nCode(nSystemCode)
{
    DescribeCode();
}

void CmSystemError::DescribeCode()
{
    const std::string sText = GetSystemText(m_nCode);
    AppendToMessage(sText.empty() ? std::string(NO_SYSTEM_TEXT) : " : " + sText);
}

CmError* CmSystemError::Clone() const
{
    return new CmSystemError(*this);
}

CmSystemError::~CmSystemError() = default;

int CmSystemError::GetCode() const
{
    return m_nCode;
}

}  // namespace NmError
