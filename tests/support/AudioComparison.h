// Compares what was played (by a render, or on a device as captured) with
// the signal that should have been: places, gaps, holes, correlation; and a
// test signal to play.
//
// Header-only, so that the test folders of every layer can use it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/Wav.h"

namespace NmTestAudio
{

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
