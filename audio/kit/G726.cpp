// ITU-T G.726 ADPCM coder with uniform PCM on the linear side.
//
// Each step of the algorithm is one small function named after what it
// computes, with the recommendation's block name in its comment. Values are
// held as plain signed integers equal to the recommendation's fixed-point
// fields: a two's-complement (TC) field is its signed value, a
// sign-magnitude (SM) field is a sign flag and a magnitude. Where the
// recommendation lets a 16-bit sum wrap, Wrap16 does the same.
//
// Speed: the per-sample work is inlined into one loop per rate (a template
// on the code-word size), so that no step branches on the rate and the state
// lives in locals while a run of samples is coded. The predictor (eight FMULTs
// and six UPBs a sample) works on four lanes at once: with SSE2 in vector
// registers, elsewhere in plain arrays of four; both give the same bits.

#include "audio/kit/G726.h"

#include <array>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The per-sample steps are small and must be inlined into the run loop,
// whatever the compiler's size heuristics say.
#define G726_STEP inline __attribute__((always_inline))

namespace UMC
{

namespace
{

// ---------------------------------------------------------------------------
// Tables, indexed by the code word's magnitude |I| (its sign bit dropped and,
// for a negative code word, the remaining bits inverted).

// RECONST at 16 kbit/s: log2 of the normalised quantizer output, times 128.
static const int16_t DQLN_16[2] = {116, 365};
// RECONST at 24 kbit/s; -2048 is the recommendation's "minus infinity".
static const int16_t DQLN_24[4] = {-2048, 135, 273, 373};
// RECONST at 32 kbit/s.
static const int16_t DQLN_32[8] = {-2048, 4, 135, 213, 273, 323, 373, 425};
// RECONST at 40 kbit/s.
static const int16_t DQLN_40[16] = {-2048, -66, 28, 104, 169, 224, 274, 318, 358, 395, 429, 459, 488, 514, 539, 566};

// FUNCTW at 16 kbit/s: scale factor multiplier W(I), times 16.
static const int16_t W_16[2] = {-22, 439};
// FUNCTW at 24 kbit/s.
static const int16_t W_24[4] = {-4, 30, 137, 582};
// FUNCTW at 32 kbit/s.
static const int16_t W_32[8] = {-12, 18, 41, 64, 112, 198, 355, 1122};
// FUNCTW at 40 kbit/s.
static const int16_t W_40[16] = {14, 14, 24, 39, 40, 41, 58, 100, 141, 179, 219, 280, 358, 440, 529, 696};

// FUNCTF at 16 kbit/s: transition weight F(I) for the speed control.
static const int16_t F_16[2] = {0, 7};
// FUNCTF at 24 kbit/s.
static const int16_t F_24[4] = {0, 1, 2, 7};
// FUNCTF at 32 kbit/s.
static const int16_t F_32[8] = {0, 0, 0, 1, 1, 1, 3, 7};
// FUNCTF at 40 kbit/s.
static const int16_t F_40[16] = {0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 2, 3, 4, 5, 6, 6};

// QUAN at 16 kbit/s: lowest normalised log difference DLN of each |I| >= 1.
static const int16_t DLN_DECISION_16[1] = {261};
// QUAN at 24 kbit/s.
static const int16_t DLN_DECISION_24[3] = {8, 218, 331};
// QUAN at 32 kbit/s.
static const int16_t DLN_DECISION_32[7] = {-124, 80, 178, 246, 300, 349, 400};
// QUAN at 40 kbit/s.
static const int16_t DLN_DECISION_40[15] = {-122, -16, 68, 139, 198, 250, 298, 339, 378, 413, 445, 475, 502, 528, 553};

// The tables and rules of one rate. At 24, 32 and 40 kbit/s |I| = 0 is the
// zero level, and the encoder sends it as the all-ones code word, never as
// all zeros; at 16 kbit/s there is no zero level.
template <int BITS> struct Rate;

template <> struct Rate<2>
{
    static constexpr const int16_t* DQLN = DQLN_16;
    static constexpr const int16_t* W = W_16;
    static constexpr const int16_t* F = F_16;
    static constexpr const int16_t* DECISION = DLN_DECISION_16;
    static constexpr bool ZERO_LEVEL = false;
};

template <> struct Rate<3>
{
    static constexpr const int16_t* DQLN = DQLN_24;
    static constexpr const int16_t* W = W_24;
    static constexpr const int16_t* F = F_24;
    static constexpr const int16_t* DECISION = DLN_DECISION_24;
    static constexpr bool ZERO_LEVEL = true;
};

template <> struct Rate<4>
{
    static constexpr const int16_t* DQLN = DQLN_32;
    static constexpr const int16_t* W = W_32;
    static constexpr const int16_t* F = F_32;
    static constexpr const int16_t* DECISION = DLN_DECISION_32;
    static constexpr bool ZERO_LEVEL = true;
};

template <> struct Rate<5>
{
    static constexpr const int16_t* DQLN = DQLN_40;
    static constexpr const int16_t* W = W_40;
    static constexpr const int16_t* F = F_40;
    static constexpr const int16_t* DECISION = DLN_DECISION_40;
    static constexpr bool ZERO_LEVEL = true;
};

// Reset values of the recommendation.
const int32_t YU_RESET = 544;
const int32_t YL_RESET = 34816;
// 1.0 in the 11-bit floating format (exponent 0, mantissa 32): the reset
// value of DQn and SRn.
const int32_t FLOAT_RESET = 32;

// Limits of YU (LIMB), of A2 (LIMC) and of A1 + A2 (LIMD).
const int32_t YU_MIN = 544;
const int32_t YU_MAX = 5120;
const int32_t A2_LIMIT = 12288;
const int32_t A1_A2_LIMIT = 15360;
// A2 below this means a tone (TONE), in TC.
const int32_t TONE_A2_THRESHOLD = -11776;
// Below this scale factor the speed control is forced fast (SUBTC).
const int32_t SUBTC_Y_THRESHOLD = 1536;

G726_STEP int32_t Wrap16(int32_t n)
{
    return static_cast<int32_t>(static_cast<int16_t>(static_cast<uint16_t>(n)));
}

G726_STEP int32_t Clamp(int32_t n, int32_t nLow, int32_t nHigh)
{
    return n < nLow ? nLow : (n > nHigh ? nHigh : n);
}

// -1 for a set flag, 0 for a clear one: for selecting and negating without
// branches, x ^ m - m being x or -x.
G726_STEP int32_t Mask(int32_t nFlag)
{
    return -nFlag;
}

G726_STEP int32_t Negate(int32_t n, int32_t nMask)
{
    return (n ^ nMask) - nMask;
}

// Number of significant bits; 0 for 0.
constexpr int32_t BitLength(uint32_t n)
{
    return n == 0 ? 0 : 32 - __builtin_clz(n);
}

// The floating format of FLOATA and FLOATB: the exponent is the magnitude's
// bit length and the mantissa its top six bits (1.0 = 32 for a zero
// magnitude).
constexpr int32_t FloatExponent(int32_t nMagnitude)
{
    return BitLength(static_cast<uint32_t>(nMagnitude));
}

constexpr int32_t FloatMantissa(int32_t nMagnitude)
{
    return nMagnitude == 0 ? 1 << 5 : (nMagnitude << 6) >> FloatExponent(nMagnitude);
}

// LIMA: the speed control parameter AL from AP.
G726_STEP int32_t SpeedControl(int32_t nAP)
{
    return nAP >= 256 ? 64 : nAP >> 2;
}

// MIX: the quantizer scale factor Y, AL parts of YU and (64 - AL) of YL.
G726_STEP int32_t ScaleFactor(int32_t nYU, int32_t nYL, int32_t nAL)
{
    const int32_t nYLShort = nYL >> 6;
    const int32_t nDif = nYU - nYLShort;
    const int32_t nDifSignMask = nDif >> 31;
    const int32_t nProd = Negate((Negate(nDif, nDifSignMask) * nAL) >> 6, nDifSignMask);
    return (nYLShort + nProd) & 8191;
}

// ADDA and ANTILOG: the quantized difference signal's magnitude from the
// reconstructed log value DQLN and the scale factor; 0 for a negative log.
G726_STEP int32_t DifferenceMagnitude(int32_t nDQLN, int32_t nY)
{
    const int32_t nDQL = nDQLN + (nY >> 2);
    const int32_t nPositiveMask = ~(nDQL >> 31);
    const int32_t nDQLP = nDQL & nPositiveMask;
    const int32_t nDEX = (nDQLP >> 7) & 15;
    const int32_t nDQT = (1 << 7) + (nDQLP & 127);
    return ((nDQT << 7) >> (14 - nDEX)) & nPositiveMask;
}

// TRANS: a transition from a tone, when a tone was detected and DQ exceeds
// 3/4 of the threshold derived from YL.
G726_STEP int32_t TransitionDetected(int32_t nTD, int32_t nYL, int32_t nDQMag)
{
    if (nTD == 0)
        return 0;
    const int32_t nYLInt = nYL >> 15;
    const int32_t nYLFrac = (nYL >> 10) & 31;
    const int32_t nThr2 = nYLInt > 9 ? 31 << 10 : (32 + nYLFrac) << nYLInt;
    const int32_t nDQThr = (nThr2 + (nThr2 >> 1)) >> 1;
    return nDQMag > nDQThr;
}

// UPA2 and LIMC: the next A2.
G726_STEP int32_t NextA2(int32_t nA1, int32_t nA2, int32_t nPKS1, int32_t nPKS2, int32_t nSigPK)
{
    int32_t nGain = 0;
    if (!nSigPK)
    {
        const int32_t nFA = Negate(Clamp(nA1, -8191, 8191) * 4, Mask(nPKS1 ^ 1));
        nGain = (Negate(16384, Mask(nPKS2)) + nFA) >> 7;
    }
    return Clamp(nA2 + nGain - (nA2 >> 7), -A2_LIMIT, A2_LIMIT);
}

// UPA1 and LIMD: the next A1, given the next A2.
G726_STEP int32_t NextA1(int32_t nA1, int32_t nA2Next, int32_t nPKS1, int32_t nSigPK)
{
    const int32_t nGain = Negate(192, Mask(nPKS1)) & Mask(nSigPK ^ 1);
    const int32_t nLimit = A1_A2_LIMIT - nA2Next;
    return Clamp(nA1 + nGain - (nA1 >> 8), -nLimit, nLimit);
}

// FILTD and LIMB: the next YU from W(I) (times 32) and Y.
G726_STEP int32_t NextYU(int32_t nWI32, int32_t nY)
{
    const int32_t nYUT = nY + ((nWI32 - nY) >> 5);
    return Clamp(nYUT, YU_MIN, YU_MAX);
}

// FILTE: the next YL from the next YU.
G726_STEP int32_t NextYL(int32_t nYL, int32_t nYUNext)
{
    return (nYL + nYUNext + ((-nYL) >> 6)) & 524287;
}

// SUBTC: AX, 1 when the short- and long-term means of F(I) differ much, the
// scale factor is small or a tone is present.
G726_STEP int32_t SpeedControlTarget(int32_t nDMS, int32_t nDML, int32_t nTD, int32_t nY)
{
    const int32_t nDif = (nDMS << 2) - nDML;
    const int32_t nDifMag = Negate(nDif, nDif >> 31);
    return (nY < SUBTC_Y_THRESHOLD) | nTD | (nDifMag >= (nDML >> 3));
}

// LOG: the difference signal D into its log magnitude DL (exponent and a
// 7-bit mantissa).
G726_STEP int32_t LogMagnitude(int32_t nDMag)
{
    const int32_t nExp = nDMag == 0 ? 0 : BitLength(static_cast<uint32_t>(nDMag)) - 1;
    const int32_t nMant = ((nDMag << 7) >> nExp) & 127;
    return (nExp << 7) + nMant;
}

// QUAN: |I| from the normalised log difference DLN.
template <int BITS> G726_STEP int32_t QuantizeMagnitude(int32_t nDLN)
{
    const int32_t nLevels = 1 << (BITS - 1);
    int32_t nMagnitude = 0;
    while (nMagnitude < nLevels - 1 && nDLN >= Rate<BITS>::DECISION[nMagnitude])
        ++nMagnitude;
    return nMagnitude;
}

// What the decoder needs of one code word, looked up once per sample.
struct CodeWord
{
    int32_t nDQLN;  // RECONST
    int32_t nWI32;  // FUNCTW, times 32 as FILTD uses it
    int32_t nFI;    // FUNCTF
    int32_t nSign;  // the code word's sign bit
};

template <int BITS> constexpr std::array<CodeWord, (1 << BITS)> MakeCodeWordTable()
{
    std::array<CodeWord, (1 << BITS)> table{};
    const int32_t nMagnitudeMask = (1 << (BITS - 1)) - 1;
    for (int32_t nI = 0; nI < (1 << BITS); ++nI)
    {
        // A negative code word carries its magnitude inverted.
        const int32_t nSign = nI >> (BITS - 1);
        const int32_t nMagnitude = (nSign ? ~nI : nI) & nMagnitudeMask;
        table[nI].nDQLN = Rate<BITS>::DQLN[nMagnitude];
        table[nI].nWI32 = Rate<BITS>::W[nMagnitude] * 32;
        table[nI].nFI = Rate<BITS>::F[nMagnitude];
        table[nI].nSign = nSign;
    }
    return table;
}

// RECONST, FUNCTW, FUNCTF at 16 kbit/s, by code word.
static const std::array<CodeWord, 4> CODE_WORDS_16 = MakeCodeWordTable<2>();
// The same at 24 kbit/s.
static const std::array<CodeWord, 8> CODE_WORDS_24 = MakeCodeWordTable<3>();
// The same at 32 kbit/s.
static const std::array<CodeWord, 16> CODE_WORDS_32 = MakeCodeWordTable<4>();
// The same at 40 kbit/s.
static const std::array<CodeWord, 32> CODE_WORDS_40 = MakeCodeWordTable<5>();

template <int BITS> G726_STEP const CodeWord& LookUpCodeWord(int32_t nI)
{
    if (BITS == 2)
        return CODE_WORDS_16[nI];
    if (BITS == 3)
        return CODE_WORDS_24[nI];
    if (BITS == 4)
        return CODE_WORDS_32[nI];
    return CODE_WORDS_40[nI];
}

// ---------------------------------------------------------------------------
// The predictor in four lanes.
//
// The coefficients sit in two sets of lanes, (B1, B2, B3, B4) and
// (B5, B6, A1, A2), and the delayed signals beside them, (DQ1, DQ2, DQ3, DQ4)
// and (DQ5, DQ6, SR1, SR2), so that one FMULT over the lanes multiplies each
// coefficient by its signal. A delayed signal is held in a packed form of the
// floating format: the 6-bit mantissa in bits 0..5, the exponent in bits
// 16..19 and the sign in bit 31.

G726_STEP int32_t PackedFloat(int32_t nSign, int32_t nMagnitude)
{
    return FloatMantissa(nMagnitude) | (FloatExponent(nMagnitude) << 16) |
           static_cast<int32_t>(static_cast<uint32_t>(nSign) << 31);
}

G726_STEP int32_t PackedFromFloat11(int32_t nFloat11)
{
    return (nFloat11 & 63) | (((nFloat11 >> 6) & 15) << 16) |
           static_cast<int32_t>(static_cast<uint32_t>((nFloat11 >> 10) & 1) << 31);
}

G726_STEP int32_t Float11FromPacked(int32_t nPacked)
{
    return (static_cast<int32_t>(static_cast<uint32_t>(nPacked) >> 31) << 10) | (((nPacked >> 16) & 15) << 6) |
           (nPacked & 63);
}

// The bias of a single-precision exponent, and the scale 2^-19 that FMULT
// applies to a product of two exponents.
const int32_t FLOAT_EXPONENT_BIAS = 127;
const int32_t FMULT_SCALE_EXPONENT = -19;

#if defined(__SSE2__)

typedef __m128i Lanes;

G726_STEP Lanes LoadLanes(const int32_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

G726_STEP void StoreLanes(int32_t* p, Lanes v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

G726_STEP Lanes ZeroLanes()
{
    return _mm_setzero_si128();
}

// FMULT in each lane. The coefficient's magnitude goes through a float
// conversion, whose exponent field is the bit length and whose top mantissa
// bits are the 6-bit mantissa (exact: the magnitude has 13 bits). The scaling
// by 2^(exponents - 19) is a float multiplication, exact as well, truncated
// back to an integer.
G726_STEP Lanes FloatMultiplyLanes(Lanes coefficients, Lanes signals)
{
    const __m128i nCoefSign = _mm_srai_epi32(coefficients, 31);
    const __m128i nQuarter = _mm_srai_epi32(coefficients, 2);
    const __m128i nCoefMag =
        _mm_and_si128(_mm_sub_epi32(_mm_xor_si128(nQuarter, nCoefSign), nCoefSign), _mm_set1_epi32(8191));
    const __m128i nBits = _mm_castps_si128(_mm_cvtepi32_ps(nCoefMag));
    // Bit length = biased exponent - 126 for a magnitude of at least 1; 0 for 0.
    const __m128i nCoefExp =
        _mm_and_si128(_mm_sub_epi32(_mm_srli_epi32(nBits, 23), _mm_set1_epi32(FLOAT_EXPONENT_BIAS - 1)),
                      _mm_cmpgt_epi32(nCoefMag, _mm_setzero_si128()));
    // The mantissa's top bit is implicit; a zero magnitude leaves 32 (1.0).
    const __m128i nCoefMant =
        _mm_or_si128(_mm_and_si128(_mm_srli_epi32(nBits, 18), _mm_set1_epi32(31)), _mm_set1_epi32(32));

    const __m128i nSignalMant = _mm_and_si128(signals, _mm_set1_epi32(63));
    const __m128i nSignalExp = _mm_and_si128(_mm_srli_epi32(signals, 16), _mm_set1_epi32(15));
    // Both mantissas fit 16 bits, so the 16-bit multiply-add is their product.
    const __m128i nProduct =
        _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(nCoefMant, nSignalMant), _mm_set1_epi32(48)), 4);
    const __m128i nScale = _mm_slli_epi32(
        _mm_add_epi32(_mm_add_epi32(nCoefExp, nSignalExp), _mm_set1_epi32(FLOAT_EXPONENT_BIAS + FMULT_SCALE_EXPONENT)),
        23);
    const __m128i nMag = _mm_and_si128(
        _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(nProduct), _mm_castsi128_ps(nScale))), _mm_set1_epi32(32767));
    const __m128i nSign = _mm_xor_si128(nCoefSign, _mm_srai_epi32(signals, 31));
    return _mm_sub_epi32(_mm_xor_si128(nMag, nSign), nSign);
}

// UPB and XOR in each lane: the leak 2^-9 at 40 kbit/s and 2^-8 else, and the
// gain +-2^-7 of DQ's sign (0 when DQ is 0), negated where the delayed DQ has
// the other sign.
template <int BITS> G726_STEP Lanes NextBLanes(Lanes b, Lanes signals, int32_t nGain)
{
    const __m128i nLeak = _mm_srai_epi32(b, BITS == 5 ? 9 : 8);
    const __m128i nSign = _mm_srai_epi32(signals, 31);
    const __m128i nLaneGain = _mm_sub_epi32(_mm_xor_si128(_mm_set1_epi32(nGain), nSign), nSign);
    const __m128i nNext = _mm_sub_epi32(_mm_add_epi32(b, nLaneGain), nLeak);
    return _mm_srai_epi32(_mm_slli_epi32(nNext, 16), 16);  // 16 bits TC
}

// The lanes with A1 and A2 in lanes 2 and 3.
G726_STEP Lanes WithPoles(Lanes v, int32_t nA1, int32_t nA2)
{
    const __m128i nPoles = _mm_unpacklo_epi32(_mm_cvtsi32_si128(nA1), _mm_cvtsi32_si128(nA2));
    return _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(v), _mm_castsi128_ps(nPoles), _MM_SHUFFLE(1, 0, 1, 0)));
}

// DELAY: DQ enters (DQ1..DQ4), DQ4 moves on to DQ5 and DQ5 to DQ6; SR enters
// as SR1 and SR1 moves on to SR2.
G726_STEP void ShiftDelays(Lanes& low, Lanes& high, int32_t nDQ, int32_t nSR)
{
    const __m128 nLow = _mm_castsi128_ps(low);
    const __m128 nHigh = _mm_castsi128_ps(high);
    const __m128 nDQ4DQ5 = _mm_shuffle_ps(nLow, nHigh, _MM_SHUFFLE(0, 0, 3, 3));
    const __m128 nSRSR1 = _mm_shuffle_ps(_mm_castsi128_ps(_mm_cvtsi32_si128(nSR)), nHigh, _MM_SHUFFLE(2, 2, 0, 0));
    high = _mm_castps_si128(_mm_shuffle_ps(nDQ4DQ5, nSRSR1, _MM_SHUFFLE(2, 0, 2, 0)));
    low = _mm_or_si128(_mm_slli_si128(low, 4), _mm_cvtsi32_si128(nDQ));
}

// ACCUM: the sum of the six zero products and of the two pole products.
G726_STEP void SumProducts(Lanes low, Lanes high, int32_t& nZeros, int32_t& nPoles)
{
    __m128i nSum = _mm_add_epi32(low, _mm_and_si128(high, _mm_set_epi32(0, 0, -1, -1)));
    nSum = _mm_add_epi32(nSum, _mm_shuffle_epi32(nSum, _MM_SHUFFLE(1, 0, 3, 2)));
    nSum = _mm_add_epi32(nSum, _mm_shuffle_epi32(nSum, _MM_SHUFFLE(2, 3, 0, 1)));
    nZeros = _mm_cvtsi128_si32(nSum);
    const __m128i nPairs = _mm_add_epi32(high, _mm_shuffle_epi32(high, _MM_SHUFFLE(2, 3, 0, 1)));
    nPoles = _mm_cvtsi128_si32(_mm_shuffle_epi32(nPairs, _MM_SHUFFLE(2, 2, 2, 2)));
}

#else  // without SSE2: the same operations on arrays of four

struct Lanes
{
    int32_t an[4];
};

G726_STEP Lanes LoadLanes(const int32_t* p)
{
    return {{p[0], p[1], p[2], p[3]}};
}

G726_STEP void StoreLanes(int32_t* p, Lanes v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = v.an[i];
}

G726_STEP Lanes ZeroLanes()
{
    return {{0, 0, 0, 0}};
}

constexpr std::array<uint16_t, 8192> MakeCoefficientFloatTable()
{
    std::array<uint16_t, 8192> table{};
    for (int32_t nMag = 0; nMag < 8192; ++nMag)
        table[nMag] = static_cast<uint16_t>(((FloatMantissa(nMag) & 31) << 5) | (FloatExponent(nMag) << 10));
    return table;
}

// FMULT: a predictor coefficient's 13-bit magnitude -> the low five bits of
// its mantissa (the top one is always set) in bits 5..9 and its exponent in
// bits 10..13, ready to index MANTISSA_PRODUCT.
static const std::array<uint16_t, 8192> COEFFICIENT_FLOAT = MakeCoefficientFloatTable();

constexpr std::array<int32_t, 1024> MakeMantissaProductTable()
{
    std::array<int32_t, 1024> table{};
    for (int32_t nCoefMant = 32; nCoefMant < 64; ++nCoefMant)
        for (int32_t nSignalMant = 32; nSignalMant < 64; ++nSignalMant)
            table[((nCoefMant & 31) << 5) | (nSignalMant & 31)] = ((nCoefMant * nSignalMant + 48) >> 4) << 9;
    return table;
}

// FMULT: the two 6-bit mantissas (low five bits of each) -> their product
// rounded to eight bits, times 2^9.
static const std::array<int32_t, 1024> MANTISSA_PRODUCT = MakeMantissaProductTable();

// FMULT: the product of the mantissas, rounded to eight bits, scaled by
// 2^(exponents - 19): shifted right by 28 - exponents from 2^9 up.
G726_STEP int32_t FloatMultiply(int32_t nCoefficient, int32_t nPacked)
{
    const int32_t nCoefSignMask = nCoefficient >> 31;
    const uint32_t nCoefMag = static_cast<uint32_t>(Negate(nCoefficient >> 2, nCoefSignMask)) & 8191;
    const uint32_t nCoefFloat = COEFFICIENT_FLOAT[nCoefMag];
    const int32_t nProduct = MANTISSA_PRODUCT[(nCoefFloat & 1023) | (static_cast<uint32_t>(nPacked) & 31)];
    const int32_t nShift = 28 - static_cast<int32_t>(nCoefFloat >> 10) - ((nPacked >> 16) & 15);
    return Negate((nProduct >> nShift) & 32767, nCoefSignMask ^ (nPacked >> 31));
}

G726_STEP Lanes FloatMultiplyLanes(Lanes coefficients, Lanes signals)
{
    Lanes result;
    for (int i = 0; i < 4; ++i)
        result.an[i] = FloatMultiply(coefficients.an[i], signals.an[i]);
    return result;
}

template <int BITS> G726_STEP Lanes NextBLanes(Lanes b, Lanes signals, int32_t nGain)
{
    Lanes result;
    for (int i = 0; i < 4; ++i)
    {
        const int32_t nLeak = b.an[i] >> (BITS == 5 ? 9 : 8);
        result.an[i] = Wrap16(b.an[i] + Negate(nGain, signals.an[i] >> 31) - nLeak);
    }
    return result;
}

G726_STEP Lanes WithPoles(Lanes v, int32_t nA1, int32_t nA2)
{
    v.an[2] = nA1;
    v.an[3] = nA2;
    return v;
}

G726_STEP void ShiftDelays(Lanes& low, Lanes& high, int32_t nDQ, int32_t nSR)
{
    high = {{low.an[3], high.an[0], nSR, high.an[2]}};
    low = {{nDQ, low.an[0], low.an[1], low.an[2]}};
}

G726_STEP void SumProducts(Lanes low, Lanes high, int32_t& nZeros, int32_t& nPoles)
{
    nZeros = low.an[0] + low.an[1] + low.an[2] + low.an[3] + high.an[0] + high.an[1];
    nPoles = high.an[2] + high.an[3];
}

#endif

// The state in locals while a run of samples is coded.
template <int BITS> class Coder
{
public:
    explicit Coder(const G726State& s)
        : m_nYU(s.nYU),
          m_nYL(s.nYL),
          m_nDMS(s.nDMS),
          m_nDML(s.nDML),
          m_nAP(s.nAP),
          m_nA1(s.anA[0]),
          m_nA2(s.anA[1]),
          m_nTD(s.nTD),
          m_nPK1(s.anPK[0]),
          m_nPK2(s.anPK[1])
    {
        const int32_t anLowCoefs[4] = {s.anB[0], s.anB[1], s.anB[2], s.anB[3]};
        const int32_t anHighCoefs[4] = {s.anB[4], s.anB[5], s.anA[0], s.anA[1]};
        int32_t anLowSignals[4];
        int32_t anHighSignals[4];
        for (int i = 0; i < 4; ++i)
            anLowSignals[i] = PackedFromFloat11(s.anDQ[i]);
        anHighSignals[0] = PackedFromFloat11(s.anDQ[4]);
        anHighSignals[1] = PackedFromFloat11(s.anDQ[5]);
        anHighSignals[2] = PackedFromFloat11(s.anSR[0]);
        anHighSignals[3] = PackedFromFloat11(s.anSR[1]);
        m_lowCoefs = LoadLanes(anLowCoefs);
        m_highCoefs = LoadLanes(anHighCoefs);
        m_lowSignals = LoadLanes(anLowSignals);
        m_highSignals = LoadLanes(anHighSignals);
    }

    void Store(G726State& s) const
    {
        s.nYU = m_nYU;
        s.nYL = m_nYL;
        s.nDMS = m_nDMS;
        s.nDML = m_nDML;
        s.nAP = m_nAP;
        s.anA[0] = m_nA1;
        s.anA[1] = m_nA2;
        s.nTD = m_nTD;
        s.anPK[0] = m_nPK1;
        s.anPK[1] = m_nPK2;
        int32_t anLow[4];
        int32_t anHigh[4];
        StoreLanes(anLow, m_lowCoefs);
        StoreLanes(anHigh, m_highCoefs);
        for (int i = 0; i < 4; ++i)
            s.anB[i] = anLow[i];
        s.anB[4] = anHigh[0];
        s.anB[5] = anHigh[1];
        StoreLanes(anLow, m_lowSignals);
        StoreLanes(anHigh, m_highSignals);
        for (int i = 0; i < 4; ++i)
            s.anDQ[i] = Float11FromPacked(anLow[i]);
        s.anDQ[4] = Float11FromPacked(anHigh[0]);
        s.anDQ[5] = Float11FromPacked(anHigh[1]);
        s.anSR[0] = Float11FromPacked(anHigh[2]);
        s.anSR[1] = Float11FromPacked(anHigh[3]);
    }

    // FMULT and ACCUM: the signal estimate SE and its zero-predictor part
    // SEZ, both 15 bits TC; LIMA and MIX: the scale factor Y. For the coming
    // sample.
    G726_STEP void Predict()
    {
        int32_t nZeros = 0;
        int32_t nPoles = 0;
        SumProducts(FloatMultiplyLanes(m_lowCoefs, m_lowSignals), FloatMultiplyLanes(m_highCoefs, m_highSignals),
                    nZeros, nPoles);
        const int32_t nSEZI = Wrap16(nZeros);
        m_nSEZ = nSEZI >> 1;
        m_nSE = Wrap16(nSEZI + nPoles) >> 1;
        m_nY = ScaleFactor(m_nYU, m_nYL, SpeedControl(m_nAP));
    }

    // SUBTA, LOG, SUBTB, QUAN: the code word for one 14-bit input sample.
    G726_STEP int32_t Quantize(int32_t nSL) const
    {
        const int32_t nD = nSL - m_nSE;
        const int32_t nDS = nD < 0;
        const int32_t nDLN = LogMagnitude(nDS ? -nD : nD) - (m_nY >> 2);
        const int32_t nMagnitude = QuantizeMagnitude<BITS>(nDLN);
        const int32_t nMask = (1 << BITS) - 1;
        if (nDS)
            return nMask - nMagnitude;
        if (Rate<BITS>::ZERO_LEVEL && nMagnitude == 0)
            return nMask;
        return nMagnitude;
    }

    // RECONST through DELAY for one code word; returns SR, 16 bits TC.
    G726_STEP int32_t Update(int32_t nI)
    {
        const CodeWord& code = LookUpCodeWord<BITS>(nI);
        const int32_t nDQMag = DifferenceMagnitude(code.nDQLN, m_nY);
        const int32_t nDQSignMask = Mask(code.nSign);
        const int32_t nDQ = Negate(nDQMag, nDQSignMask);

        // ADDB: reconstructed signal; ADDC: sign of the zero-predicted part.
        const int32_t nSR = Wrap16(nDQ + m_nSE);
        const int32_t nDQSEZ = Wrap16(nDQ + m_nSEZ);
        const int32_t nPK0 = nDQSEZ < 0;
        const int32_t nSigPK = nDQSEZ == 0;

        const int32_t nTR = TransitionDetected(m_nTD, m_nYL, nDQMag);

        // UPA2, LIMC, UPA1, LIMD, UPB, TONE; TRIGB on a transition.
        const int32_t nPKS1 = nPK0 ^ m_nPK1;
        const int32_t nPKS2 = nPK0 ^ m_nPK2;
        m_nA2 = NextA2(m_nA1, m_nA2, nPKS1, nPKS2, nSigPK);
        m_nA1 = NextA1(m_nA1, m_nA2, nPKS1, nSigPK);
        const int32_t nTDP = m_nA2 < TONE_A2_THRESHOLD;
        m_nTD = nTDP;
        const int32_t nGain = Negate(128, nDQSignMask) & Mask(nDQMag != 0);
        m_lowCoefs = NextBLanes<BITS>(m_lowCoefs, m_lowSignals, nGain);
        m_highCoefs = NextBLanes<BITS>(m_highCoefs, m_highSignals, nGain);
        if (nTR)
        {
            m_nA1 = 0;
            m_nA2 = 0;
            m_nTD = 0;
            m_lowCoefs = ZeroLanes();
            m_highCoefs = ZeroLanes();
        }
        m_highCoefs = WithPoles(m_highCoefs, m_nA1, m_nA2);

        // FUNCTW, FILTD, LIMB, FILTE: scale factor adaptation.
        m_nYU = NextYU(code.nWI32, m_nY);
        m_nYL = NextYL(m_nYL, m_nYU);

        // FUNCTF, FILTA, FILTB, SUBTC, FILTC, TRIGA: adaptation speed control.
        m_nDMS += ((code.nFI << 9) - m_nDMS) >> 5;
        m_nDML += ((code.nFI << 11) - m_nDML) >> 7;
        const int32_t nAX = SpeedControlTarget(m_nDMS, m_nDML, nTDP, m_nY);
        m_nAP = nTR ? 256 : m_nAP + (((nAX << 9) - m_nAP) >> 4);

        // FLOATA, FLOATB, DELAY.
        const int32_t nSRSign = nSR < 0;
        ShiftDelays(m_lowSignals, m_highSignals, PackedFloat(code.nSign, nDQMag),
                    PackedFloat(nSRSign, Negate(nSR, Mask(nSRSign)) & 32767));
        m_nPK2 = m_nPK1;
        m_nPK1 = nPK0;
        return nSR;
    }

private:
    Lanes m_lowCoefs;     // B1..B4
    Lanes m_highCoefs;    // B5, B6, A1, A2
    Lanes m_lowSignals;   // DQ1..DQ4, packed
    Lanes m_highSignals;  // DQ5, DQ6, SR1, SR2, packed
    int32_t m_nYU, m_nYL, m_nDMS, m_nDML, m_nAP;
    int32_t m_nA1, m_nA2;
    int32_t m_nTD;
    int32_t m_nPK1, m_nPK2;
    // The current sample's estimate and scale factor, from Predict.
    int32_t m_nSE = 0, m_nSEZ = 0, m_nY = 0;
};

// SR as a 16-bit linear sample: shifted up by two to scale the 14-bit
// uniform range to 16 bits, keeping the low 16 bits where SR lies beyond
// 14 bits (as the conformance references do).
G726_STEP int16_t ToLinear(int32_t nSR)
{
    return static_cast<int16_t>(static_cast<uint16_t>(nSR * 4));
}

template <int BITS> void DecodeRun(G726State& s, const uint8_t* pCodes, int16_t* pDst, size_t n)
{
    Coder<BITS> coder(s);
    for (size_t i = 0; i < n; ++i)
    {
        coder.Predict();
        pDst[i] = ToLinear(coder.Update(pCodes[i] & ((1 << BITS) - 1)));
    }
    coder.Store(s);
}

template <int BITS> void EncodeRun(G726State& s, const int16_t* pSrc, uint8_t* pCodes, size_t n)
{
    Coder<BITS> coder(s);
    for (size_t i = 0; i < n; ++i)
    {
        coder.Predict();
        // The 16-bit sample's top 14 bits are the uniform PCM input SL.
        const int32_t nI = coder.Quantize(pSrc[i] >> 2);
        coder.Update(nI);
        pCodes[i] = static_cast<uint8_t>(nI);
    }
    coder.Store(s);
}

bool IsValidBits(int32_t nBits)
{
    return nBits >= 2 && nBits <= 5;
}

}  // namespace

size_t G726GetStateSize()
{
    return sizeof(G726State);
}

Status G726Init(G726State* pState, int nBitRate)
{
    if (pState == nullptr)
        return UMC_ERR_NULL_PTR;
    if (nBitRate % 8000 != 0 || !IsValidBits(nBitRate / 8000))
        return UMC_ERR_FAILED;
    pState->nBits = nBitRate / 8000;
    return G726Reset(pState);
}

Status G726Reset(G726State* pState)
{
    if (pState == nullptr)
        return UMC_ERR_NULL_PTR;
    if (!IsValidBits(pState->nBits))
        return UMC_ERR_NOT_INITIALIZED;
    pState->nYU = YU_RESET;
    pState->nYL = YL_RESET;
    pState->nDMS = 0;
    pState->nDML = 0;
    pState->nAP = 0;
    for (int i = 0; i < 2; ++i)
    {
        pState->anA[i] = 0;
        pState->anSR[i] = FLOAT_RESET;
        pState->anPK[i] = 0;
    }
    for (int i = 0; i < 6; ++i)
    {
        pState->anB[i] = 0;
        pState->anDQ[i] = FLOAT_RESET;
    }
    pState->nTD = 0;
    return UMC_OK;
}

Status G726Decode(G726State* pState, const uint8_t* pCodes, int16_t* pDst, size_t n)
{
    if (pState == nullptr || ((pCodes == nullptr || pDst == nullptr) && n != 0))
        return UMC_ERR_NULL_PTR;
    switch (pState->nBits)
    {
        case 2:
            DecodeRun<2>(*pState, pCodes, pDst, n);
            break;
        case 3:
            DecodeRun<3>(*pState, pCodes, pDst, n);
            break;
        case 4:
            DecodeRun<4>(*pState, pCodes, pDst, n);
            break;
        case 5:
            DecodeRun<5>(*pState, pCodes, pDst, n);
            break;
        default:
            return UMC_ERR_NOT_INITIALIZED;
    }
    return UMC_OK;
}

Status G726Encode(G726State* pState, const int16_t* pSrc, uint8_t* pCodes, size_t n)
{
    if (pState == nullptr || ((pSrc == nullptr || pCodes == nullptr) && n != 0))
        return UMC_ERR_NULL_PTR;
    switch (pState->nBits)
    {
        case 2:
            EncodeRun<2>(*pState, pSrc, pCodes, n);
            break;
        case 3:
            EncodeRun<3>(*pState, pSrc, pCodes, n);
            break;
        case 4:
            EncodeRun<4>(*pState, pSrc, pCodes, n);
            break;
        case 5:
            EncodeRun<5>(*pState, pSrc, pCodes, n);
            break;
        default:
            return UMC_ERR_NOT_INITIALIZED;
    }
    return UMC_OK;
}

}  // namespace UMC
