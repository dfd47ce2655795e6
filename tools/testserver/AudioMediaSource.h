#pragma once

// An audio source for the test image server that codes a PCM signal into
// audio packets of a chosen codec and format: a built-in speech-like signal
// or the samples of a WAV or raw PCM file, served live (frames following each
// other from the caller's clock) and as a recording on a timeline with holes.
//
//   CmAudioSourceOptions options;
//   std::string sError;
//   ParseAudioSourceOptions({"--codec", "9", "--subtype", "2"}, options, rest, sError);
//   std::unique_ptr<CmAudioMediaSource> source = CreateAudioMediaSource(options, sError);
//
// GetReferencePcm gives what a client that decodes every packet correctly
// plays for a stretch of the recording: the decoded samples, and silence in
// the holes.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/ThreadMutex.h"
#include "tools/testserver/MediaSource.h"

namespace NmTestServer
{

// A stretch [llStartMs, llEndMs) of recorded audio, ms since 1970.
struct CmRecordedInterval
{
    int64_t llStartMs = 0;
    int64_t llEndMs = 0;
};

struct CmAudioSourceOptions
{
    std::string sGuid = "{6A3B0C1E-7D52-4F19-9B8E-2C4D5E6F7081}";
    std::string sDisplayName = "Test audio";
    unsigned nCodecId = 3;           // 1 PCM, 2 and 3 G.711, 4, 7 and 9 G.726
    unsigned nCodecSubtype = 1;      // G.711: 1 mu-law, 2 A-law; G.726: rate selector, bit 15 packing
    unsigned nChannels = 0;          // 0: the file's, else 1
    unsigned nSampleRate = 0;        // 0: the file's, else 8000
    unsigned nPacketMs = 40;         // the rate times this must be whole samples
    std::string sSignal = "speech";  // "speech", or the path of a .wav or raw 16-bit PCM file
    bool bContainer = false;         // every packet inside a packet container
    int64_t llRecordingStartMs = 1700000000000LL;
    int64_t llRecordingLengthMs = 60000;
    // Holes in the recording as (offset from the recording start, length) in ms.
    std::vector<std::pair<int64_t, int64_t>> holes;
};

// Reads the source's options from command-line arguments, leaving the ones it
// does not know in rest, in order. False with a message on a bad value.
bool ParseAudioSourceOptions(const std::vector<std::string>& args, CmAudioSourceOptions& options,
                             std::vector<std::string>& rest, std::string& sError);
// One line per option, for a program's usage text.
std::string GetAudioSourceOptionsUsage();

class CmAudioMediaSource : public ImMediaSource
{
public:
    ~CmAudioMediaSource() override;

    std::string GetGuid() const override;
    std::string GetDisplayName() const override;
    // The next live frame, following the last one without a gap; when the caller
    // is more than a second ahead of the stream, a new stream starts at the
    // caller's time (its coder restarted, its sequence number skipping one).
    bool NextLiveFrame(int64_t llNowMs, CmMediaFrame& frame) override;
    // The frame containing llTimeMs, else the first one after it. Prev and Next
    // link the frames across holes; 0 at the ends of the recording.
    bool FindRecordedFrame(int64_t llTimeMs, CmMediaFrame& frame) override;

    // The recorded stretches, in time order. Each one is coded as a stream of its
    // own: the coder starts afresh and the sequence number skips one.
    std::vector<CmRecordedInterval> GetRecordedIntervals() const;
    // What a client plays for [llFromMs, llToMs) of the recording: samples at the
    // source's rate, channels interleaved, the sample of time t being the one
    // whose index is t × rate ÷ 1000 (rounded down); zeros where nothing is
    // recorded. False for an empty or reversed range.
    bool GetReferencePcm(int64_t llFromMs, int64_t llToMs, std::vector<int16_t>& samples) const;
    // The same for the live stream, from the live frames produced so far.
    bool GetLiveReferencePcm(int64_t llFromMs, int64_t llToMs, std::vector<int16_t>& samples) const;
    // The uncoded signal at absolute sample index n of the channel.
    int16_t GetSignalSample(int64_t llSampleIndex, unsigned nChannel) const;

    unsigned GetCodecId() const;
    unsigned GetCodecSubtype() const;
    unsigned GetChannels() const;
    unsigned GetSampleRate() const;
    unsigned GetPacketMs() const;

private:
    friend std::unique_ptr<CmAudioMediaSource> CreateAudioMediaSource(const CmAudioSourceOptions&, std::string&);
    struct CmState;
    explicit CmAudioMediaSource(std::unique_ptr<CmState> state);

    mutable NmThread::CmCriticalSection m_lock;  // guards everything in the state
    std::unique_ptr<CmState> m_state;
};

// Null with a message when the options do not describe a format the codec
// can carry, or the signal file cannot be read.
std::unique_ptr<CmAudioMediaSource> CreateAudioMediaSource(const CmAudioSourceOptions& options, std::string& sError);

}  // namespace NmTestServer
