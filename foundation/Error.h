#pragma once
// The exception objects of the foundation. Every failure is raised by value as
// a CmError (or subclass) that records where it was raised, a fixed message, an
// optional owned cause (a deep copy of the error it wraps) and, in the
// subclasses, a numeric code.

#include <cstdint>
#include <string>

// windows.h maps GetMessage onto GetMessageA/GetMessageW. Drop the mapping here
// and give CmError members under both mapped names too, so that the accessor
// works whichever order the two headers are included in.
#ifdef GetMessage
#undef GetMessage
#endif

namespace NmError
{

// "File.cpp(120)" for the given source path and line; a file inside a platform
// folder keeps the folder: "posix/Thread-OSD.cpp(57)".
std::string FormatOrigin(const char* pFile, int nLine);

}  // namespace NmError

// The origin of a raise site: the current file and line.
#define CM_ORIGIN (::NmError::FormatOrigin(__FILE__, __LINE__))

namespace NmError
{

class CmError
{
public:
    CmError(const std::string& sOrigin, const std::string& sMessage);
    // Stores a Clone of the cause.
    CmError(const std::string& sOrigin, const std::string& sMessage, const CmError& cause);
    // Copies are deep: the cause chain is cloned.
    CmError(const CmError& other);
    CmError& operator=(const CmError& other);

    // A new heap copy of the error's own class, code and whole cause chain; the
    // caller owns it.
    virtual CmError* Clone() const;
    virtual ~CmError();
    // Writes GetDescription and a final line feed to the standard error stream.
    virtual void Print() const;

    std::string GetOrigin() const;
    std::string GetMessage() const;
    std::string GetMessageA() const { return GetMessage(); }
    std::string GetMessageW() const { return GetMessage(); }
    // "origin: message", then a line feed and the cause's description, for
    // every level of the chain.
    std::string GetDescription() const;
    // The wrapped error, or null.
    const CmError* GetCause() const;

protected:
    // For subclasses that complete their message after construction.
    void AppendToMessage(const std::string& sText);

private:
    std::string m_sOrigin;
    std::string m_sMessage;
    CmError* m_pCause;
};

// Misuse: a wrong argument or an operation in the wrong state. The code is
// chosen by the raiser.
class CmIntegrityError : public CmError
{
public:
    CmIntegrityError(const std::string& sOrigin, const std::string& sMessage, int nCode);
    CmError* Clone() const override;
    ~CmIntegrityError() override;
    int GetCode() const;

private:
    int m_nCode;
};

// A failed operating-system call. The code is the calling thread's last error
// number (errno on POSIX, GetLastError on Windows), read at construction; the
// message gets " : " and the system's text for that number appended, or
// " : Further error description unavaliable!" when the system has none.
class CmSystemError : public CmError
{
public:
    CmSystemError(const std::string& sOrigin, const std::string& sMessage);
    // For calls that return their error number instead of leaving it as the
    // thread's last error (the pthread functions, for example).
    CmSystemError(const std::string& sOrigin, const std::string& sMessage, int nSystemCode);
    CmError* Clone() const override;
    ~CmSystemError() override;
    int GetCode() const;

private:
    // The calling thread's last error number, and the system's text for a
    // number (empty when it has none); implemented per platform.
    static int ReadLastErrorNumber();
    static std::string GetSystemText(int nSystemCode);
    void DescribeCode();

    int m_nCode;
};

}  // namespace NmError
