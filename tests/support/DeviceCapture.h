// Captures what a test plays on the default ALSA output device.
//
// The device is redirected by an ALSA configuration of the test's own: the
// default PCM becomes a "file" PCM that writes everything played into a WAV
// file, one file per opening of the device (capture.wav, then capture.wav.0001,
// capture.wav.0002, ...). Natively its slave is the "null" PCM. Under Wine the
// waveform and DirectSound outputs play through Wine's ALSA driver, which
// needs a device that keeps real time (over "null" it believes the device ran
// dry every period and pads silence): there the slave is a private PulseAudio
// server's null sink, reached through the ALSA "pulse" PCM.
//
// Setting up:
// - Linux: nothing to do. The first use writes the configuration into a fresh
//   directory (or into QUORVEL_CAPTURE_DIR when it is set) and points this
//   process's ALSA_CONFIG_PATH at it, before the first device is opened.
// - Windows build under Wine: Wine's ALSA driver reads the environment the
//   Wine process was started with, so the test must be started with
//     QUORVEL_CAPTURE_DIR=<an absolute Unix directory, one per test program>
//     ALSA_CONFIG_PATH=/usr/share/alsa/alsa.conf:$QUORVEL_CAPTURE_DIR/asoundrc
//   and with the sound server running for that directory
//   (scripts/capture-server.sh start $QUORVEL_CAPTURE_DIR, which marks it up
//   with pulse/ready, a file that holds the path of the server's socket;
//   CTest does both).
//   The first use writes the asoundrc file there (through Wine's Z: drive),
//   again before the first device is opened. Without that IsAvailable() is
//   false and GetProblem() says what to set.
//
// What it captured is read as WAV audio (tests/support/Wav.h) and compared
// with what should have been played by tests/support/AudioComparison.h.
//
// Header-only, so that the test folders of every layer (kit, audio,
// component, control) can use it without linking to each other.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/support/Wav.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace NmTestAudio
{

class CmDeviceCapture
{
public:
    // The process's capture, set up on first use.
    static CmDeviceCapture& Instance()
    {
        static CmDeviceCapture capture;
        return capture;
    }

    bool IsAvailable() const { return m_sProblem.empty(); }
    const std::string& GetProblem() const { return m_sProblem; }

    // Forgets what was captured so far. Call while no device is open; the next
    // opening of the device starts a new file.
    void Restart() const
    {
        for (size_t n = 0; std::remove(LocalPath(FileName(n)).c_str()) == 0 || n == 0; ++n)
        {
        }
    }

    // The number of openings of the device captured since the last Restart.
    size_t CountOpenings() const
    {
        size_t n = 0;
        while (std::ifstream(LocalPath(FileName(n)), std::ios::binary))
            ++n;
        return n;
    }

    // Reads the capture written by the last opening of the device (or by the
    // opening nOpening, counted from 0). Read after the device was closed;
    // false when there is no capture.
    bool Read(CmCapturedAudio& out, size_t nOpening = static_cast<size_t>(-1)) const
    {
        out = CmCapturedAudio();
        if (nOpening == static_cast<size_t>(-1))
        {
            const size_t nCount = CountOpenings();
            nOpening = nCount > 0 ? nCount - 1 : 0;
        }
        return ReadWav(LocalPath(FileName(nOpening)), out, true);
    }

    // While a CmNoDevice lives, opening the default device fails; Linux only
    // (see CanDisableDevice), elsewhere it does nothing.
    class CmNoDevice
    {
    public:
        CmNoDevice()
        {
#ifndef _WIN32
            CmDeviceCapture& capture = Instance();
            const char* pPath = std::getenv("ALSA_CONFIG_PATH");
            m_sSaved = pPath != nullptr ? pPath : "";
            // A configuration that defines no PCM at all.
            std::string sEmpty = capture.m_sDirectory + "/nodevice.conf";
            WriteText(sEmpty, "# no devices\n");
            setenv("ALSA_CONFIG_PATH", sEmpty.c_str(), 1);
#endif
        }
        ~CmNoDevice()
        {
#ifndef _WIN32
            setenv("ALSA_CONFIG_PATH", m_sSaved.c_str(), 1);
#endif
        }
        CmNoDevice(const CmNoDevice&) = delete;
        CmNoDevice& operator=(const CmNoDevice&) = delete;

    private:
        std::string m_sSaved;
    };

    // Whether CmNoDevice works here: Wine's audio driver reads its
    // configuration once per process.
    static bool CanDisableDevice()
    {
#ifdef _WIN32
        return false;
#else
        return true;
#endif
    }

    // A window handle for outputs that need one (DirectSound): on Windows a
    // message-only window of this process, elsewhere a non-null stand-in.
    static void* GetWindowHandle()
    {
#ifdef _WIN32
        static HWND hWnd =
            CreateWindowExA(0, "STATIC", "capture", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
        return hWnd;
#else
        return reinterpret_cast<void*>(static_cast<uintptr_t>(1));
#endif
    }

private:
    CmDeviceCapture()
    {
        const char* pDirectory = std::getenv("QUORVEL_CAPTURE_DIR");
        if (pDirectory != nullptr && pDirectory[0] == '/')
            m_sDirectory = pDirectory;
#ifdef _WIN32
        if (m_sDirectory.empty())
        {
            m_sProblem = "start the test with QUORVEL_CAPTURE_DIR=<absolute Unix directory> and "
                         "ALSA_CONFIG_PATH=/usr/share/alsa/alsa.conf:$QUORVEL_CAPTURE_DIR/asoundrc";
            return;
        }
        for (size_t nSlash = m_sDirectory.find('/', 1);; nSlash = m_sDirectory.find('/', nSlash + 1))
        {
            CreateDirectoryA(LocalPath(m_sDirectory.substr(0, nSlash)).c_str(), nullptr);
            if (nSlash == std::string::npos)
                break;
        }
        const char* pConfigPath = std::getenv("ALSA_CONFIG_PATH");
        if (pConfigPath == nullptr || std::string(pConfigPath).find(m_sDirectory + "/asoundrc") == std::string::npos)
        {
            m_sProblem = "ALSA_CONFIG_PATH must name $QUORVEL_CAPTURE_DIR/asoundrc (" + m_sDirectory + "/asoundrc)";
            return;
        }
        std::string sSocket;
        std::getline(std::ifstream(LocalPath(m_sDirectory + "/pulse/ready")), sSocket);
        if (sSocket.empty() || sSocket[0] != '/')
        {
            m_sProblem = "no sound server for " + m_sDirectory + ": start it with scripts/capture-server.sh start " +
                         m_sDirectory;
            return;
        }
        const std::string sSlave = "quorvel_realtime";
#else
        if (m_sDirectory.empty())
        {
            char aTemplate[] = "/tmp/quorvel-capture-XXXXXX";
            if (mkdtemp(aTemplate) == nullptr)
            {
                m_sProblem = "cannot create a capture directory";
                return;
            }
            m_sDirectory = aTemplate;
        }
        else
        {
            for (size_t nSlash = m_sDirectory.find('/', 1);; nSlash = m_sDirectory.find('/', nSlash + 1))
            {
                mkdir(m_sDirectory.substr(0, nSlash).c_str(), 0700);
                if (nSlash == std::string::npos)
                    break;
            }
        }
        std::string sConfigPath = "/usr/share/alsa/alsa.conf:" + m_sDirectory + "/asoundrc";
        setenv("ALSA_CONFIG_PATH", sConfigPath.c_str(), 1);
        setenv("QUORVEL_CAPTURE_DIR", m_sDirectory.c_str(), 1);
        const std::string sSlave = "null";
        // Never opened: the slave is the null PCM.
        const std::string sSocket = m_sDirectory + "/pulse/native";
#endif
        std::string sConfig = "pcm.!default {\n"
                              "  type file\n"
                              "  slave.pcm \"" +
                              sSlave +
                              "\"\n"
                              "  file \"" +
                              m_sDirectory +
                              "/capture.wav\"\n"
                              "  format \"wav\"\n"
                              "  truncate false\n"
                              "}\n"
                              "pcm.quorvel_realtime {\n"
                              "  type pulse\n"
                              "  server \"unix:" +
                              sSocket +
                              "\"\n"
                              "  device \"cap\"\n"
                              "}\n";
        if (!WriteText(m_sDirectory + "/asoundrc", sConfig))
            m_sProblem = "cannot write " + m_sDirectory + "/asoundrc";
    }

    // The name under which this process opens a Unix path.
    static std::string LocalPath(const std::string& sUnixPath)
    {
#ifdef _WIN32
        std::string s = "Z:" + sUnixPath;
        std::replace(s.begin(), s.end(), '/', '\\');
        return s;
#else
        return sUnixPath;
#endif
    }

    // The capture file of the opening n of the device since the last Restart.
    std::string FileName(size_t n) const
    {
        if (n == 0)
            return m_sDirectory + "/capture.wav";
        char aSuffix[16];
        std::snprintf(aSuffix, sizeof aSuffix, ".%04u", static_cast<unsigned>(n));
        return m_sDirectory + "/capture.wav" + aSuffix;
    }

    static bool WriteText(const std::string& sUnixPath, const std::string& sText)
    {
        std::ofstream file(LocalPath(sUnixPath), std::ios::binary | std::ios::trunc);
        file << sText;
        return static_cast<bool>(file);
    }

    std::string m_sDirectory;
    std::string m_sProblem;
};

}  // namespace NmTestAudio
