// quorvel-codec: decodes a coded audio file with the codec classes of the
// player, or encodes 16-bit PCM with the encoders of the test image server.
//
//   quorvel-codec decode --codec 9 --subtype 0x8003 speech4.msb speech4.wav
//   quorvel-codec encode --codec 3 --subtype 1 speech.wav speech.ulaw
//
// The PCM side is a WAV file when its name ends in .wav, else raw 16-bit
// little-endian samples; the coded side is always raw. Errors exit with 2.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "audio/Codecs.h"
#include "audio/Encoders.h"
#include "audio/UMCWrappedG711Decoder.h"
#include "audio/UMCWrappedG72xDecoder.h"
#include "audio/UMCWrappedPCMAudioDecoder.h"
#include "audio/kit/MediaData.h"
#include "tools/codec/Wav.h"

namespace
{

using namespace NmCodecTool;

// Fail and main's option errors both return this, so a script sees 0 for success and 2 for a bad
// command line, a refused format or a file error alike.
const int EXIT_ERROR = 2;
// Capacity of the buffer that Decode reuses for each GetFrame call: 65536 bytes, room for 32768
// 16-bit samples. It doesn't limit the length of the decoded file, because each filled part is
// appended to a growing vector.
const size_t OUTPUT_CHUNK_BYTES = 64 * 1024;

const char USAGE[] = "usage: quorvel-codec decode|encode --codec ID [--subtype N] [--channels C] [--rate HZ] IN OUT\n"
                     "  decodes coded audio IN to 16-bit PCM OUT, or encodes PCM IN to coded audio OUT\n"
                     "  ID: 1 linear PCM, 2 G.711, 3 G.711 mono 8 kHz, 4 G.721, 7 G.723, 9 G.726\n"
                     "  N:  G.711 1 mu-law, 2 A-law; G.726 rate selector, plus 0x8000 for MSB-first packing\n"
                     "  defaults: subtype 0, 1 channel, 8000 Hz; IN/OUT ending in .wav are WAV files\n"
                     "  -h, --help  this text;  --version  the version\n";

// The parsed command line. The initial values are the defaults that the usage text promises, so
// the two must change together.
struct Options
{
    bool bDecode = true;
    // Tells a missing --codec from an explicit --codec 0: the first is reported by ParseOptions,
    // the second by main as an unknown codec.
    bool bCodecGiven = false;
    unsigned nCodecId = 0;
    unsigned nSubtype = 0;
    unsigned nChannels = 1;
    unsigned nSampleRate = 8000;
    bool bFormatGiven = false;  // --channels or --rate on the command line
    std::string sIn;
    std::string sOut;
};

// Returns the exit code as well as printing, so callers can leave with a single return statement.
int Fail(const std::string& sMessage)
{
    std::fprintf(stderr, "quorvel-codec: %s\n", sMessage.c_str());
    return EXIT_ERROR;
}

// Base 0 lets strtoul take decimal, hex and octal: 0x8003 gives 32771 and 010 gives 8. The target
// is written only on success, so a refused text leaves the default in place.
bool ParseNumber(const std::string& sText, unsigned& nValue)
{
    // Both cases would get past strtoul: an empty text parses as 0 with nothing left over, and a
    // leading minus wraps to a large positive number.
    if (sText.empty() || sText[0] == '-')
        return false;
    char* pEnd = nullptr;
    const unsigned long nParsed = std::strtoul(sText.c_str(), &pEnd, 0);
    // Trailing characters refuse texts such as 8k. Where unsigned long has 64 bits, the bound also
    // stops the cast from dropping high bits, which would turn 0x100000001 into 1.
    if (*pEnd != '\0' || nParsed > 0xFFFFFFFFul)
        return false;
    nValue = static_cast<unsigned>(nParsed);
    return true;
}

// Options and file names may be mixed in any order after the command; the first plain name is the
// input, the second the output. A repeated option keeps its last value. The codec ID and the
// format are not judged here.
bool ParseOptions(int argc, char** argv, Options& options, std::string& sError)
{
    if (argc < 2)
    {
        sError = "no command";
        return false;
    }
    const std::string sCommand = argv[1];
    if (sCommand != "decode" && sCommand != "encode")
    {
        sError = "unknown command \"" + sCommand + "\"";
        return false;
    }
    options.bDecode = sCommand == "decode";
    std::vector<std::string> files;
    for (int i = 2; i < argc; ++i)
    {
        const std::string sArg = argv[i];
        // Points at the field that the next argument fills; it stays null when this argument is no
        // known option.
        unsigned* pnTarget = nullptr;
        if (sArg == "--codec")
            pnTarget = &options.nCodecId;
        else if (sArg == "--subtype")
            pnTarget = &options.nSubtype;
        else if (sArg == "--channels")
            pnTarget = &options.nChannels;
        else if (sArg == "--rate")
            pnTarget = &options.nSampleRate;
        if (pnTarget == nullptr)
        {
            // A lone dash is taken as a file name, since only longer arguments starting with a
            // dash count as options.
            if (sArg.size() > 1 && sArg[0] == '-')
            {
                sError = "unknown option " + sArg;
                return false;
            }
            files.push_back(sArg);
            continue;
        }
        if (i + 1 >= argc || !ParseNumber(argv[i + 1], *pnTarget))
        {
            sError = sArg + " needs a number";
            return false;
        }
        options.bCodecGiven |= pnTarget == &options.nCodecId;
        options.bFormatGiven |= pnTarget == &options.nChannels || pnTarget == &options.nSampleRate;
        // Steps over the value just parsed, which would otherwise be read as a file name.
        ++i;
    }
    if (!options.bCodecGiven)
    {
        sError = "--codec is missing";
        return false;
    }
    if (files.size() != 2)
    {
        sError = "give one input and one output file";
        return false;
    }
    options.sIn = files[0];
    options.sOut = files[1];
    return true;
}

// Checks the ID alone, before any file is touched. Whether subtype, channels and rate fit is
// decided later by CreateDecoder or CreateAudioEncoder. The list has to agree with the IDs in the
// usage text.
bool IsKnownCodec(unsigned nCodecId)
{
    return nCodecId == 1 || nCodecId == 2 || nCodecId == 3 || nCodecId == 4 || nCodecId == 7 || nCodecId == 9;
}

std::string FormatText(const Options& options)
{
    return "codec " + std::to_string(options.nCodecId) + " subtype " + std::to_string(options.nSubtype) + " with " +
           std::to_string(options.nChannels) + " channel(s) at " + std::to_string(options.nSampleRate) + " Hz";
}

// The codec class for the format, initialised; null when its rule refuses it.
std::unique_ptr<UMC::AudioCodec> CreateDecoder(const Options& options)
{
    UMC::AudioCodecParams params;
    std::unique_ptr<UMC::AudioCodec> codec;
    const unsigned nId = options.nCodecId;
    // Each Make function both tests the format and fills params.infoIn, and the first that accepts
    // it picks the class. When all three refuse, codec stays null.
    if (NmGenericAudio::MakePCMStreamInfo(nId, options.nSubtype, options.nChannels, options.nSampleRate, 16,
                                          params.infoIn))
        codec.reset(new NmGenericAudio::CmUMCWrappedPCMAudioDecoder());
    else if (NmGenericAudio::MakeG711StreamInfo(nId, options.nSubtype, options.nChannels, options.nSampleRate, 16,
                                                params.infoIn))
        codec.reset(new NmGenericAudio::CmUMCWrappedG711Decoder());
    else if (NmGenericAudio::MakeADPCMStreamInfo(nId, options.nSubtype, options.nChannels, options.nSampleRate, 16,
                                                 params.infoIn))
        codec.reset(new NmGenericAudio::CmUMCWrappedG72xDecoder());
    // The null test must come first because Init is called through the pointer. A codec whose Init
    // fails is freed by the unique_ptr on return.
    if (codec == nullptr || codec->Init(&params) != UMC::UMC_OK)
        return nullptr;
    return codec;
}

int Decode(const Options& options)
{
    // A WAV header would be fed to the decoder as if it were coded audio, so the name is refused
    // before anything is opened.
    if (IsWavPath(options.sIn))
        return Fail("the coded input is read as a raw file, not " + options.sIn);
    std::unique_ptr<UMC::AudioCodec> codec = CreateDecoder(options);
    if (codec == nullptr)
        return Fail(FormatText(options) + " is not a format the codecs decode");
    std::vector<uint8_t> coded;
    std::string sError;
    if (!ReadFileBytes(options.sIn, coded, sError))
        return Fail(sError);

    std::vector<uint8_t> pcm;
    UMC::MediaData in;
    // The codec reads straight from the coded vector, which therefore must not be resized or
    // released while the loop runs.
    in.SetBufferPointer(coded.data(), coded.size());
    UMC::MediaData out(OUTPUT_CHUNK_BYTES);
    // GetFrame has to move the read position of the input forward, as the remaining size is what
    // ends the loop. The PCM of each call is copied out before the next call uses the same output
    // buffer.
    while (in.GetDataSize() > 0)
    {
        const UMC::Status nStatus = codec->GetFrame(&in, &out);
        // A tail too short for a decoding step is not an error: the PCM gathered so far is still
        // written, and the exit code stays 0 if that succeeds.
        if (nStatus == UMC::UMC_ERR_NOT_ENOUGH_DATA)
            break;
        if (nStatus != UMC::UMC_OK)
            return Fail("decoding failed with status " + std::to_string(nStatus));
        pcm.insert(pcm.end(), out.GetDataPointer(), out.GetDataPointer() + out.GetDataSize());
    }
    if (in.GetDataSize() > 0)
        std::fprintf(stderr, "quorvel-codec: the last %u byte(s) make no whole decoding step and are left out\n",
                     static_cast<unsigned>(in.GetDataSize()));

    UMC::AudioCodecParams info;
    // The WAV header takes channels and rate from what the codec reports for its output, not from
    // the command line.
    codec->GetInfo(&info);
    if (IsWavPath(options.sOut))
    {
        CmPcmAudio audio;
        audio.nChannels = static_cast<unsigned>(info.infoOut.nChannels);
        audio.nSampleRate = static_cast<unsigned>(info.infoOut.nSampleFrequency);
        audio.samples = BytesToSamples(pcm);
        // The vector now holds the complete WAV file, header included, so the same write below
        // serves both kinds of output.
        pcm = MakeWav(audio);
    }
    if (!WriteFileBytes(options.sOut, pcm, sError))
        return Fail(sError);
    return 0;
}

// Options come by value because the format found in a WAV input replaces the one from the command
// line before the encoder is created.
int Encode(Options options)
{
    if (IsWavPath(options.sOut))
        return Fail("the coded output is written as a raw file, not " + options.sOut);
    std::vector<uint8_t> bytes;
    std::string sError;
    if (!ReadFileBytes(options.sIn, bytes, sError))
        return Fail(sError);
    CmPcmAudio audio;
    if (IsWavPath(options.sIn))
    {
        if (!ParseWav(bytes, audio, sError))
            return Fail(options.sIn + ": " + sError);
        // Either option makes both values count. With --rate 16000 alone, the channel count is
        // still the default 1, so a stereo file at 16000 Hz is refused.
        if (options.bFormatGiven && (audio.nChannels != options.nChannels || audio.nSampleRate != options.nSampleRate))
            return Fail(options.sIn + " holds " + std::to_string(audio.nChannels) + " channel(s) at " +
                        std::to_string(audio.nSampleRate) + " Hz, not the format given");
        options.nChannels = audio.nChannels;
        options.nSampleRate = audio.nSampleRate;
    }
    else
    {
        // Raw samples carry no format, so the channels and rate in options stand as given or
        // defaulted.
        audio.samples = BytesToSamples(bytes);
    }
    std::unique_ptr<NmGenericAudio::ImAudioEncoder> encoder = NmGenericAudio::CreateAudioEncoder(
        options.nCodecId, options.nSubtype, options.nChannels, options.nSampleRate, sError);
    if (encoder == nullptr)
        return Fail(sError);
    std::vector<uint8_t> coded;
    // The count is in single samples over all channels, not in frames: one second of stereo at
    // 8000 Hz is 16000.
    encoder->Encode(audio.samples.data(), audio.samples.size(), coded);
    // Must follow the last Encode and precede the write, so that whatever the encoder still holds
    // reaches the file.
    encoder->Flush(coded);
    if (!WriteFileBytes(options.sOut, coded, sError))
        return Fail(sError);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // Searched before parsing, so that help and version work without a command or codec, and also
    // after one, as in decode --help.
    for (int i = 1; i < argc; ++i)
    {
        const std::string sArg = argv[i];
        if (sArg == "-h" || sArg == "--help")
        {
            std::fputs(USAGE, stdout);
            return 0;
        }
        if (sArg == "--version")
        {
            std::printf("quorvel-codec %s\n", QUORVEL_VERSION_TEXT);
            return 0;
        }
    }
    Options options;
    std::string sError;
    if (!ParseOptions(argc, argv, options, sError))
    {
        std::fprintf(stderr, "quorvel-codec: %s (quorvel-codec --help lists the options)\n", sError.c_str());
        return EXIT_ERROR;
    }
    if (!IsKnownCodec(options.nCodecId))
        return Fail("unknown codec " + std::to_string(options.nCodecId));
    return options.bDecode ? Decode(options) : Encode(options);
}
