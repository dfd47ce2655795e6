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
// Everything here is header-only so that the test folders of every layer
// (kit, audio, component, control) can use it without linking to each other.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace NmTestAudio
{

// The audio of one capture, as the device was opened.
struct CmCapturedAudio
{
    unsigned nRate = 0;
    unsigned nChannels = 0;
    unsigned nBitsPerSample = 0;
    bool bFloat = false;
    // Interleaved samples scaled to -1.0 .. 1.0 (16-bit samples divided by 32768).
    std::vector<double> samples;

    size_t GetFrameCount() const { return nChannels != 0 ? samples.size() / nChannels : 0; }

    // One channel, scaled back to 16-bit values (exact for 16-bit captures).
    std::vector<int16_t> GetChannel16(unsigned nChannel = 0) const
    {
        std::vector<int16_t> out;
        if (nChannel >= nChannels)
            return out;
        out.reserve(GetFrameCount());
        for (size_t i = nChannel; i < samples.size(); i += nChannels)
        {
            double v = std::round(samples[i] * 32768.0);
            out.push_back(static_cast<int16_t>(std::max(-32768.0, std::min(32767.0, v))));
        }
        return out;
    }

    std::vector<double> GetChannel(unsigned nChannel = 0) const
    {
        std::vector<double> out;
        for (size_t i = nChannel; nChannel < nChannels && i < samples.size(); i += nChannels)
            out.push_back(samples[i]);
        return out;
    }
};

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
        std::ifstream file(LocalPath(FileName(nOpening)), std::ios::binary);
        if (!file)
            return false;
        std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        return ParseWav(bytes, out);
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

    static uint32_t Le32(const unsigned char* p)
    {
        return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24);
    }
    static uint16_t Le16(const unsigned char* p)
    {
        return static_cast<uint16_t>(p[0] | (p[1] << 8));
    }

    // The capture's header may still carry the sizes of an unfinished file, so
    // the data runs from the "data" chunk to the end of the file.
    static bool ParseWav(const std::vector<unsigned char>& bytes, CmCapturedAudio& out)
    {
        if (bytes.size() < 12 || std::memcmp(&bytes[0], "RIFF", 4) != 0 || std::memcmp(&bytes[8], "WAVE", 4) != 0)
            return false;
        size_t nPos = 12;
        unsigned nTag = 0;
        while (nPos + 8 <= bytes.size())
        {
            const unsigned char* pChunk = &bytes[nPos];
            uint32_t nSize = Le32(pChunk + 4);
            if (std::memcmp(pChunk, "fmt ", 4) == 0 && nPos + 8 + 16 <= bytes.size())
            {
                nTag = Le16(pChunk + 8);
                out.nChannels = Le16(pChunk + 10);
                out.nRate = Le32(pChunk + 12);
                out.nBitsPerSample = Le16(pChunk + 22);
            }
            else if (std::memcmp(pChunk, "data", 4) == 0)
            {
                return ParseSamples(&bytes[nPos + 8], bytes.size() - nPos - 8, nTag, out);
            }
            nPos += 8 + nSize + (nSize & 1);
        }
        return false;
    }

    static bool ParseSamples(const unsigned char* p, size_t nSize, unsigned nTag, CmCapturedAudio& out)
    {
        if (out.nChannels == 0)
            return false;
        if (out.nBitsPerSample == 16)
        {
            for (size_t i = 0; i + 2 <= nSize; i += 2)
                out.samples.push_back(static_cast<int16_t>(Le16(p + i)) / 32768.0);
            return true;
        }
        if (out.nBitsPerSample != 32)
            return false;
        // The file PCM labels 32-bit float data as integer PCM; real integer
        // audio read as floats is full of huge values and NaNs, float audio
        // stays within a small range.
        bool bFloat = nTag == 3;
        if (!bFloat)
        {
            bFloat = true;
            for (size_t i = 0; i + 4 <= nSize && bFloat; i += 4)
            {
                float f;
                uint32_t n = Le32(p + i);
                std::memcpy(&f, &n, 4);
                bFloat = std::isfinite(f) && std::fabs(f) <= 4.0f;
            }
        }
        out.bFloat = bFloat;
        for (size_t i = 0; i + 4 <= nSize; i += 4)
        {
            uint32_t n = Le32(p + i);
            if (bFloat)
            {
                float f;
                std::memcpy(&f, &n, 4);
                out.samples.push_back(f);
            }
            else
            {
                out.samples.push_back(static_cast<int32_t>(n) / 2147483648.0);
            }
        }
        return true;
    }

    std::string m_sDirectory;
    std::string m_sProblem;
};

// Position of the first occurrence of needle in haystack, or -1.
inline long FindSamples(const std::vector<int16_t>& haystack, const std::vector<int16_t>& needle)
{
    if (needle.empty())
        return 0;
    auto it = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end());
    return it == haystack.end() ? -1 : static_cast<long>(it - haystack.begin());
}

// The runs of equal kind in a capture: silence (zero samples) or sound.
struct CmSampleRun
{
    bool bSilence;
    size_t nStart;
    size_t nLength;
};

inline std::vector<CmSampleRun> SplitRuns(const std::vector<int16_t>& samples)
{
    std::vector<CmSampleRun> runs;
    for (size_t i = 0; i < samples.size();)
    {
        bool bSilence = samples[i] == 0;
        size_t j = i;
        while (j < samples.size() && (samples[j] == 0) == bSilence)
            ++j;
        runs.push_back({bSilence, i, j - i});
        i = j;
    }
    return runs;
}

// The peak magnitude of the samples (-1.0 .. 1.0 scale).
inline double PeakOf(const std::vector<double>& samples)
{
    double dPeak = 0.0;
    for (double v : samples)
        dPeak = std::max(dPeak, std::fabs(v));
    return dPeak;
}

// The strongest normalised correlation between the expected signal and any
// stretch of the capture, as an absolute value (sound servers may invert the
// polarity), and the capture frame where that stretch starts. The capture is
// first brought to the expected signal's rate (averaging over the rate ratio,
// which also filters what lies above the expected signal's band).
inline double BestCorrelation(const std::vector<double>& capture, unsigned nCaptureRate,
                              const std::vector<double>& expected, unsigned nExpectedRate, size_t* pnOffset = nullptr)
{
    if (nCaptureRate == 0 || nExpectedRate == 0 || expected.empty() || capture.empty())
        return 0.0;
    const double dRatio = static_cast<double>(nCaptureRate) / nExpectedRate;
    std::vector<double> resampled;
    for (double x = 0.0; x + std::max(dRatio, 1.0) <= capture.size(); x += dRatio)
    {
        if (dRatio <= 1.0)
        {
            size_t i = static_cast<size_t>(x);
            double dFraction = x - i;
            double dNext = i + 1 < capture.size() ? capture[i + 1] : capture[i];
            resampled.push_back(capture[i] * (1.0 - dFraction) + dNext * dFraction);
            continue;
        }
        size_t nFirst = static_cast<size_t>(x);
        size_t nEnd = std::min(capture.size(), static_cast<size_t>(x + dRatio));
        double dSum = 0.0;
        for (size_t i = nFirst; i < nEnd; ++i)
            dSum += capture[i];
        resampled.push_back(nEnd > nFirst ? dSum / (nEnd - nFirst) : 0.0);
    }
    if (resampled.size() < expected.size())
        return 0.0;
    double dExpectedEnergy = 0.0;
    for (double v : expected)
        dExpectedEnergy += v * v;
    double dWindowEnergy = 0.0;
    for (size_t i = 0; i < expected.size(); ++i)
        dWindowEnergy += resampled[i] * resampled[i];
    double dBest = 0.0;
    size_t nBest = 0;
    for (size_t nOffset = 0; nOffset + expected.size() <= resampled.size(); ++nOffset)
    {
        if (nOffset > 0)
        {
            double dOut = resampled[nOffset - 1];
            double dIn = resampled[nOffset + expected.size() - 1];
            dWindowEnergy += dIn * dIn - dOut * dOut;
        }
        if (dWindowEnergy <= 1e-9 || dExpectedEnergy <= 1e-9)
            continue;
        double dProduct = 0.0;
        for (size_t i = 0; i < expected.size(); ++i)
            dProduct += resampled[nOffset + i] * expected[i];
        double dCorrelation = std::fabs(dProduct) / std::sqrt(dWindowEnergy * dExpectedEnergy);
        if (dCorrelation > dBest)
        {
            dBest = dCorrelation;
            nBest = nOffset;
        }
    }
    if (pnOffset != nullptr)
        *pnOffset = static_cast<size_t>(nBest * dRatio);
    return dBest;
}

// A test signal without zero samples: a sweep from 300 Hz up to 2.5 kHz over
// its length, so that no stretch of it looks like another. Interleaved; the
// second channel (if any) carries the sweep inverted.
inline std::vector<int16_t> MakeSweep(size_t nFrames, unsigned nChannels, unsigned nRate, double dAmplitude = 8000.0)
{
    const double dPi = 3.14159265358979323846;
    const double dSeconds = static_cast<double>(nFrames) / nRate;
    std::vector<int16_t> out;
    out.reserve(nFrames * nChannels);
    for (size_t i = 0; i < nFrames; ++i)
    {
        const double t = static_cast<double>(i) / nRate;
        const double dPhase = 2.0 * dPi * (300.0 * t + (2500.0 - 300.0) * t * t / (2.0 * dSeconds));
        double v = dAmplitude * std::sin(dPhase);
        v += v >= 0.0 ? 500.0 : -500.0;
        for (unsigned c = 0; c < nChannels; ++c)
            out.push_back(static_cast<int16_t>(c == 1 ? -v : v));
    }
    return out;
}

inline std::vector<double> ToDouble(const std::vector<int16_t>& samples)
{
    std::vector<double> out;
    out.reserve(samples.size());
    for (int16_t v : samples)
        out.push_back(v / 32768.0);
    return out;
}

// Gaps: silence in what was played that the source does not have.
//
// Devices and sound servers pad with silence where they start and after the
// end, which a comparison ignores; everything between the first and the last
// sound played must be the source's own. A run of silence of GAP_MIN_MS or
// more there that the source does not have is a gap (a device that ran dry, a
// writer that came late, a piece lost); a hole in the source (its own run of
// silence of GAP_MIN_MS or more) must come out as silence of its length,
// within HOLE_TOLERANCE_MS.
const unsigned GAP_MIN_MS = 2;
const unsigned HOLE_TOLERANCE_MS = 20;

// A run of silent samples: where it starts and how long it is, in samples.
struct CmSilentRun
{
    size_t nStart;
    size_t nLength;
};

// The runs of at least nMinLength samples whose magnitude is at most
// dThreshold (on the -1.0 .. 1.0 scale), between the first and the last
// sample above it.
inline std::vector<CmSilentRun> FindSilentRuns(const std::vector<double>& samples, size_t nMinLength,
                                               double dThreshold = 1.0 / 32768.0)
{
    std::vector<CmSilentRun> runs;
    size_t nFirst = 0;
    while (nFirst < samples.size() && std::fabs(samples[nFirst]) <= dThreshold)
        ++nFirst;
    size_t nEnd = samples.size();
    while (nEnd > nFirst && std::fabs(samples[nEnd - 1]) <= dThreshold)
        --nEnd;
    for (size_t i = nFirst; i < nEnd;)
    {
        if (std::fabs(samples[i]) > dThreshold)
        {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < nEnd && std::fabs(samples[j]) <= dThreshold)
            ++j;
        if (j - i >= nMinLength)
            runs.push_back({i, j - i});
        i = j;
    }
    return runs;
}

inline size_t SamplesFor(unsigned nRate, unsigned nMilliseconds)
{
    return std::max<size_t>(static_cast<size_t>(nRate) * nMilliseconds / 1000, 1);
}

inline std::string DescribeTime(size_t nSample, unsigned nRate)
{
    std::ostringstream out;
    out << static_cast<double>(nSample) * 1000.0 / nRate << " ms";
    return out.str();
}

// Where in the source a stretch played sample for sample came from.
struct CmStretchMatch
{
    size_t nReferenceFirst = 0;  // the source's sample that the first sound played is
    size_t nReferenceEnd = 0;    // one past the source's sample that the last sound played is
    size_t nPlayedFirst = 0;     // the first sound in what was played
    // Samples from nPlayedFirst on that follow the source: all of the played
    // sound on success, up to where it departs or has a gap on failure.
    size_t nPlayedMatched = 0;
};

namespace NmGapDetail
{

inline size_t ZeroRun(const std::vector<int16_t>& samples, size_t nFrom, size_t nEnd)
{
    size_t n = nFrom;
    while (n < nEnd && samples[n] == 0)
        ++n;
    return n - nFrom;
}

// Walks `played` from nFirst (a sound sample) to nEnd (one past its last
// sound) against `reference` from nStart on. Empty on success, else what is
// wrong; *pnReached says how far into the played sound it got.
inline std::string Walk(const std::vector<int16_t>& played, size_t nFirst, size_t nEnd,
                        const std::vector<int16_t>& reference, size_t nStart, unsigned nRate, size_t* pnReached,
                        size_t* pnReferenceEnd)
{
    const size_t nGap = SamplesFor(nRate, GAP_MIN_MS);
    const size_t nTolerance = SamplesFor(nRate, HOLE_TOLERANCE_MS);
    size_t i = nFirst;
    size_t j = nStart;
    while (i < nEnd)
    {
        *pnReached = i - nFirst;
        *pnReferenceEnd = j;
        if (j >= reference.size())
            return "sound played at " + DescribeTime(i - nFirst, nRate) +
                   " of the played sound goes on past the end of the source";
        if (played[i] != 0 && reference[j] != 0)
        {
            if (played[i] != reference[j])
                return "the played sound departs from the source at " + DescribeTime(i - nFirst, nRate) +
                       " (source sample " + std::to_string(j) + ")";
            ++i;
            ++j;
            continue;
        }
        const size_t nPlayedRun = ZeroRun(played, i, nEnd);
        const size_t nSourceRun = ZeroRun(reference, j, reference.size());
        if (nSourceRun >= nGap)
        {
            const size_t nDifference = nPlayedRun > nSourceRun ? nPlayedRun - nSourceRun : nSourceRun - nPlayedRun;
            if (nDifference > nTolerance)
                return "the source's hole of " + DescribeTime(nSourceRun, nRate) + " came out as " +
                       DescribeTime(nPlayedRun, nRate) + " of silence at " + DescribeTime(i - nFirst, nRate) +
                       " of the played sound";
        }
        else if (nPlayedRun >= nSourceRun + nGap)
        {
            return "a gap of " + DescribeTime(nPlayedRun - nSourceRun, nRate) + " of silence at " +
                   DescribeTime(i - nFirst, nRate) + " of the played sound (source sample " + std::to_string(j) +
                   ") that the source does not have";
        }
        i += nPlayedRun;
        j += nSourceRun;
        // A few samples that came out as zeros in place of the source's.
        if (nSourceRun < nGap && nPlayedRun > nSourceRun && i < nEnd && j < reference.size() &&
            played[i] != reference[j])
        {
            const size_t nReplaced = nPlayedRun - nSourceRun;
            if (j + nReplaced < reference.size() && played[i] == reference[j + nReplaced])
                j += nReplaced;
        }
    }
    *pnReached = nEnd - nFirst;
    *pnReferenceEnd = j;
    return std::string();
}

}  // namespace NmGapDetail

// Whether `played` (one channel at nRate, as a device or render got it) is an
// unbroken stretch of `reference` (the source's signal at the same rate, with
// its holes): from its first sound to its last, sample for sample the
// source's samples from some place on, without a gap, and with every hole of
// the source as long as it should be. The failure names where and how long.
inline ::testing::AssertionResult IsGapFreeStretchOf(const std::vector<int16_t>& played,
                                                     const std::vector<int16_t>& reference, unsigned nRate,
                                                     CmStretchMatch* pMatch = nullptr)
{
    size_t nFirst = 0;
    while (nFirst < played.size() && played[nFirst] == 0)
        ++nFirst;
    size_t nEnd = played.size();
    while (nEnd > nFirst && played[nEnd - 1] == 0)
        --nEnd;
    if (nFirst == nEnd)
        return ::testing::AssertionFailure() << "nothing but silence was played";
    // The signal may repeat itself: try every place where the start fits.
    const size_t nNeedle = std::min<size_t>(nEnd - nFirst, SamplesFor(nRate, 20));
    std::string sBest = "the first sound played (" + std::to_string(nNeedle) + " samples) is not in the source";
    size_t nBestReached = 0;
    if (pMatch != nullptr)
        *pMatch = CmStretchMatch();
    for (auto it = reference.begin();; ++it)
    {
        it = std::search(it, reference.end(), played.begin() + static_cast<long>(nFirst),
                         played.begin() + static_cast<long>(nFirst + nNeedle));
        if (it == reference.end())
            break;
        const size_t nStart = static_cast<size_t>(it - reference.begin());
        size_t nReached = 0;
        size_t nReferenceEnd = 0;
        const std::string sWhy =
            NmGapDetail::Walk(played, nFirst, nEnd, reference, nStart, nRate, &nReached, &nReferenceEnd);
        if (sWhy.empty())
        {
            if (pMatch != nullptr)
            {
                pMatch->nReferenceFirst = nStart;
                pMatch->nReferenceEnd = nReferenceEnd;
                pMatch->nPlayedFirst = nFirst;
                pMatch->nPlayedMatched = nEnd - nFirst;
            }
            return ::testing::AssertionSuccess();
        }
        if (nReached >= nBestReached)
        {
            nBestReached = nReached;
            sBest = sWhy;
            if (pMatch != nullptr)
            {
                pMatch->nReferenceFirst = nStart;
                pMatch->nReferenceEnd = nReferenceEnd;
                pMatch->nPlayedFirst = nFirst;
                pMatch->nPlayedMatched = nReached;
            }
        }
    }
    return ::testing::AssertionFailure() << sBest << " (" << DescribeTime(nEnd - nFirst, nRate) << " of sound played)";
}

// For a capture at another rate or sample format (resampled on the way),
// where samples cannot be compared: whether the silence between its first and
// last sound is the reference's (at nReferenceRate) and nothing else, hole
// for hole in order, each within HOLE_TOLERANCE_MS.
inline ::testing::AssertionResult HasNoGapsBeside(const std::vector<double>& capture, unsigned nCaptureRate,
                                                  const std::vector<int16_t>& reference, unsigned nReferenceRate)
{
    const std::vector<CmSilentRun> found = FindSilentRuns(capture, SamplesFor(nCaptureRate, GAP_MIN_MS));
    std::vector<double> source;
    source.reserve(reference.size());
    for (int16_t v : reference)
        source.push_back(v / 32768.0);
    const std::vector<CmSilentRun> holes = FindSilentRuns(source, SamplesFor(nReferenceRate, GAP_MIN_MS), 0.0);
    size_t nFirst = 0;
    while (nFirst < capture.size() && std::fabs(capture[nFirst]) <= 1.0 / 32768.0)
        ++nFirst;
    for (size_t i = 0; i < found.size(); ++i)
    {
        const double dAtMs = (found[i].nStart - nFirst) * 1000.0 / nCaptureRate;
        const double dLengthMs = found[i].nLength * 1000.0 / nCaptureRate;
        if (i >= holes.size())
            return ::testing::AssertionFailure() << "a gap of " << dLengthMs << " ms of silence at " << dAtMs
                                                 << " ms of the captured sound that the source does not have";
        const double dHoleMs = holes[i].nLength * 1000.0 / nReferenceRate;
        if (std::fabs(dHoleMs - dLengthMs) > HOLE_TOLERANCE_MS)
            return ::testing::AssertionFailure()
                   << "the source's hole of " << dHoleMs << " ms came out as " << dLengthMs << " ms of silence at "
                   << dAtMs << " ms of the captured sound";
    }
    if (found.size() < holes.size())
        return ::testing::AssertionFailure()
               << "the source's hole of " << holes[found.size()].nLength * 1000.0 / nReferenceRate
               << " ms is not in the capture";
    return ::testing::AssertionSuccess();
}

// A stretch of a signal: its first sample and its length.
struct CmStretch
{
    size_t nFirst;
    size_t nLength;
};

// Whether the expected signal (one channel of it) is what reached the device,
// whole and without gaps (see IsGapFreeStretchOf). When the device kept the
// format, sample for sample. When it resampled, by correlation: each of the
// stretches of the signal (by default a fifth of it at its start, middle and
// end) must be found, in order, and the capture's silence between its first
// and last sound must be the signal's own.
inline ::testing::AssertionResult ReachedDevice(const CmCapturedAudio& captured, const std::vector<int16_t>& expected,
                                                unsigned nRate, std::vector<CmStretch> stretches = {})
{
    if (captured.nRate == nRate && captured.nBitsPerSample == 16)
    {
        CmStretchMatch match;
        const ::testing::AssertionResult result = IsGapFreeStretchOf(captured.GetChannel16(0), expected, nRate, &match);
        if (!result)
            return result;
        if (match.nReferenceFirst != 0 || match.nReferenceEnd != expected.size())
            return ::testing::AssertionFailure() << "the device got samples " << match.nReferenceFirst << " to "
                                                 << match.nReferenceEnd << " of the " << expected.size() << " written";
        return ::testing::AssertionSuccess();
    }
    const ::testing::AssertionResult gaps = HasNoGapsBeside(captured.GetChannel(0), captured.nRate, expected, nRate);
    if (!gaps)
        return gaps;
    if (stretches.empty())
    {
        const size_t nFifth = expected.size() / 5;
        stretches = {{0, nFifth}, {2 * nFifth, nFifth}, {4 * nFifth, nFifth}};
    }
    const std::vector<double> capture = captured.GetChannel(0);
    size_t nPrevious = 0;
    for (size_t i = 0; i < stretches.size(); ++i)
    {
        const CmStretch& stretch = stretches[i];
        if (stretch.nLength == 0 || stretch.nFirst + stretch.nLength > expected.size())
            return ::testing::AssertionFailure() << "stretch " << i << " lies outside the signal";
        const std::vector<double> part = ToDouble(std::vector<int16_t>(
            expected.begin() + stretch.nFirst, expected.begin() + stretch.nFirst + stretch.nLength));
        size_t nOffset = 0;
        const double dCorrelation = BestCorrelation(capture, captured.nRate, part, nRate, &nOffset);
        if (dCorrelation < 0.9)
            return ::testing::AssertionFailure() << "stretch " << i << " of the signal is not in the capture ("
                                                 << captured.nRate << " Hz): correlation " << dCorrelation;
        if (i > 0 && nOffset <= nPrevious)
            return ::testing::AssertionFailure() << "stretch " << i << " reached the device out of order";
        nPrevious = nOffset;
    }
    return ::testing::AssertionSuccess();
}

}  // namespace NmTestAudio
